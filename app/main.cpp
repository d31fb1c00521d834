/*
 * Hands the arguments to runApplication and returns its exit code.
 */
#include "Application.h"

int main(int argc, char** argv)
{
    return quillbrook::runApplication(argc, argv);
}
