#pragma once

namespace quillbrook {

// The whole program lifecycle: start-up checks, window and controller, event
// loop and ordered tear-down. Returns the process exit code.
int runApplication(int& argc, char** argv);

} // namespace quillbrook
