/*
 * Runs the simulator process. It parses the command line and exits with 2 on bad arguments, or
 * with 0 after printing the version or help. It then starts the simulated unit, exiting with 1 if
 * that fails, and prints the unit's summary lines. Finally it runs the event loop until SIGINT or
 * SIGTERM, carried through a socket pair into that loop, quits it.
 */
#include "simoptions.h"
#include "simunit.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of the socket pair: the handler writes into [0] and the notifier watches [1]. They
// stay -1 until quitOnTerminationSignals creates them.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // Only async-signal-safe work here; the event loop picks the byte up.
    const char byte = 1;
    // One byte per signal is enough to wake the loop; the result is dropped because nothing can be
    // reported from inside a handler.
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
}

// SIGINT and SIGTERM end the event loop, so the unit shuts down cleanly.
bool quitOnTerminationSignals(QCoreApplication* app)
{
    // On failure no handler has been installed yet, so both signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        // Disabled before reading, so bytes from repeated signals do not fire the slot again; one
        // quit is enough.
        notifier->setEnabled(false);
        char byte;
        const ssize_t got = ::read(signalPipe[1], &byte, 1);
        (void)got;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lc-simulator"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LC_VERSION));
    // With SIGPIPE ignored, writing to a socket whose peer has gone returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    SimOptions options;
    QString error;
    if (!options.parse(QCoreApplication::arguments(), &error)) {
        std::fprintf(stderr, "lc-simulator: %s\n", qUtf8Printable(error));
        return 2;
    }
    if (options.versionRequested) {
        std::printf("lc-simulator %s\n", LC_VERSION);
        return 0;
    }
    if (options.helpRequested) {
        std::printf("%s", qUtf8Printable(options.helpText));
        return 0;
    }
    // A rule from QT_LOGGING_RULES still wins over this one.
    if (options.server.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("lc.simulator.debug=true"));
    SimUnit unit;
    if (!unit.start(options, &error)) {
        std::fprintf(stderr, "lc-simulator: %s\n", qUtf8Printable(error));
        return 1;
    }
    if (!quitOnTerminationSignals(&app))
        std::fprintf(stderr, "lc-simulator: cannot catch SIGINT/SIGTERM; stop with SIGKILL\n");
    for (const QString& line : unit.summary())
        std::printf("%s\n", qUtf8Printable(line));
    // Flushed so that a reader on a pipe sees the summary before the event loop blocks.
    std::fflush(stdout);
    return app.exec();
}
