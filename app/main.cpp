#include "ui/MainWindow.h"
#include "ui/ShutdownSignals.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv)
{
    QApplication l_application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Plastique")));
    // Before the window, so a signal during start-up also ends in an orderly shutdown.
    ShutdownSignals l_signals;
    QObject::connect(
        &l_signals, &ShutdownSignals::ShutdownRequested, &l_application, &QCoreApplication::quit);
    int l_result = 0;
    {
        MainWindow l_window;
        l_window.show();
        if (!l_signals.WasRequested()) {
            l_result = l_application.exec();
        }
    } // the window's destruction saves the data file
    return l_result;
}
