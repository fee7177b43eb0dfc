// varnhold-server: a small stand-in for the network's central server and a distributed-search
// parent, for end-to-end tests and a local demo network.
#include "CentralServer.h"
#include "ConsoleLog.h"
#include "Hub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Written by the signal handler, read by the event loop: the only safe way to leave exec().
int g_signalPipe[2] = {-1, -1};

// The handler writes one of these into the socket pair; the event-loop reader tells restart from
// termination by the byte.
constexpr char TerminateByte = 1;
constexpr char RestartHubByte = 2;

// Only write() is called here, which is allowed in a signal handler; SIGUSR1 gives the restart
// byte, SIGTERM and SIGINT the terminate byte.
void OnSignal(int i_signal)
{
    const char l_byte = i_signal == SIGUSR1 ? RestartHubByte : TerminateByte;
    [[maybe_unused]] const ssize_t l_written = ::write(g_signalPipe[1], &l_byte, 1);
}

bool InstallSignalHandlers()
{
    // A connected socket pair serves as the pipe: the handler writes to end 1, the notifier in
    // main reads end 0.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return false;
    struct sigaction l_action = {};
    l_action.sa_handler = OnSignal;
    sigemptyset(&l_action.sa_mask);
    // Interrupted system calls resume instead of failing when one of these signals arrives.
    l_action.sa_flags = SA_RESTART;
    // A log reader that goes away (say "| head -1") must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    // All three must be installed; any failure makes main exit before listening.
    return ::sigaction(SIGTERM, &l_action, nullptr) == 0
        && ::sigaction(SIGINT, &l_action, nullptr) == 0
        && ::sigaction(SIGUSR1, &l_action, nullptr) == 0;
}

bool ParsePort(const QString& i_text, quint16& o_port)
{
    bool l_ok = false;
    // toUInt rejects signs and non-digits; "70000" fails the range check, while "0" passes and
    // asks for a free port.
    const uint l_port = i_text.toUInt(&l_ok);
    if (!l_ok || l_port > 65535)
        return false;
    o_port = static_cast<quint16>(l_port);
    return true;
}

int Fail(const QString& i_message)
{
    std::fprintf(stderr, "varnhold-server: %s\n", qPrintable(i_message));
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnhold-server"));

    QCommandLineParser l_parser;
    l_parser.setApplicationDescription(
        QStringLiteral("Stand-in central server and search hub for a local Varnhold network."));
    l_parser.addHelpOption();
    const QCommandLineOption l_addressOption(QStringLiteral("address"),
        QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("A"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption l_portOption(QStringLiteral("port"),
        QStringLiteral("Server port, 0 for a free one (default 2242)."), QStringLiteral("P"),
        QStringLiteral("2242"));
    const QCommandLineOption l_hubPortOption(QStringLiteral("hub-port"),
        QStringLiteral("Search hub port, 0 for a free one (default 2243)."), QStringLiteral("H"),
        QStringLiteral("2243"));
    const QCommandLineOption l_hubPauseOption(QStringLiteral("hub-restart-pause"),
        QStringLiteral("On SIGUSR1 the hub drops its children and stays closed this many "
                       "milliseconds (default 1000)."),
        QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption l_quietOption(
        QStringLiteral("quiet"), QStringLiteral("Print only the first line with the ports."));
    l_parser.addOptions(
        {l_addressOption, l_portOption, l_hubPortOption, l_hubPauseOption, l_quietOption});
    l_parser.process(l_app);

    QString l_addressText = l_parser.value(l_addressOption);
    // setAddress takes only literal addresses, so this one host name is mapped by hand.
    if (l_addressText == QLatin1String("localhost"))
        l_addressText = QStringLiteral("127.0.0.1");
    QHostAddress l_address;
    if (!l_address.setAddress(l_addressText))
        return Fail(QStringLiteral("not an IP address: %1").arg(l_addressText));
    quint16 l_port = 0;
    quint16 l_hubPort = 0;
    if (!ParsePort(l_parser.value(l_portOption), l_port))
        return Fail(QStringLiteral("bad port: %1").arg(l_parser.value(l_portOption)));
    if (!ParsePort(l_parser.value(l_hubPortOption), l_hubPort))
        return Fail(QStringLiteral("bad hub port: %1").arg(l_parser.value(l_hubPortOption)));
    ConsoleLog::SetQuiet(l_parser.isSet(l_quietOption));

    bool l_pauseOk = false;
    const int l_hubPause = l_parser.value(l_hubPauseOption).toInt(&l_pauseOk);
    // A pause of 0 is accepted and reopens the hub at once; negative or non-numeric values end the
    // program.
    if (!l_pauseOk || l_hubPause < 0)
        return Fail(
            QStringLiteral("bad hub restart pause: %1").arg(l_parser.value(l_hubPauseOption)));

    // Installed before the event loop starts: a signal arriving earlier leaves its byte in the
    // socket until the notifier reads it.
    if (!InstallSignalHandlers())
        return Fail(QStringLiteral("cannot install signal handlers"));
    Hub l_hub;
    QSocketNotifier l_signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&l_signalNotifier, &QSocketNotifier::activated, &l_app,
        [&l_signalNotifier, &l_hub, l_hubPause] {
            char l_byte = 0;
            // One byte per activation; a restart keeps the notifier on, while a terminate byte or
            // a failed read turns it off and quits.
            if (::read(g_signalPipe[0], &l_byte, 1) == 1 && l_byte == RestartHubByte) {
                l_hub.Restart(l_hubPause);
                return;
            }
            l_signalNotifier.setEnabled(false);
            ConsoleLog::Line(QStringLiteral("terminating"));
            QCoreApplication::quit();
        });

    // Server and hub listen on the same address; the server is built with a reference to the hub.
    CentralServer l_server(l_hub);
    if (!l_server.Listen(l_address, l_port))
        return Fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(l_address.toString())
                        .arg(l_port)
                        .arg(l_server.GetErrorString()));
    if (!l_hub.Listen(l_address, l_hubPort))
        return Fail(QStringLiteral("cannot listen on %1:%2 for the hub: %3")
                        .arg(l_address.toString())
                        .arg(l_hubPort)
                        .arg(l_hub.GetErrorString()));
    // Printed even in quiet mode; it reports the ports actually bound, which differ from the
    // options when 0 was given.
    ConsoleLog::Always(QStringLiteral("listening on %1:%2 hub %3")
                           .arg(l_address.toString())
                           .arg(l_server.GetPort())
                           .arg(l_hub.GetPort()));
    // Returns once the terminate branch calls quit().
    return l_app.exec();
}
