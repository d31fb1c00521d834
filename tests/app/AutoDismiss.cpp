// The real program, plus a watcher that answers its start-up message box the
// way a user would (a click on OK) after printing what the box said. With the
// argument-free environment switch AUTODISMISS_CLOSE_WINDOW set it also closes
// the main window once it is shown, as a user closing it would.

#include "Application.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void installDismisser()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [] {
        if (qEnvironmentVariableIsSet("AUTODISMISS_CLOSE_WINDOW")) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
                    widget->close();
            }
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        printLine(QStringLiteral("title=") + box->windowTitle());
        printLine(QStringLiteral("text=") + box->text());
        printLine(QStringLiteral("icon=") + QString::number(box->icon()));
        printLine(QStringLiteral("buttons=") + QString::number(box->buttons().size()));
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDismisser)

int main(int argc, char** argv)
{
    return quillbrook::runApplication(argc, argv);
}
