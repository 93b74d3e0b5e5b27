// lc-sismeasurer-bench: whether the IV measurer's plot keeps up with a fast module
// sweep. Drives the real window through one voltage sweep against a module in a
// process of its own and reports the sweep's wall time, the points plotted and the
// longest stall of the GUI event loop. It runs twice: against lc-simulator, and
// against a minimal bias source (this program with --paced-module) that sends its
// points on an absolute schedule, so that the window's own share can be told
// apart from a module that falls behind. A measurement, not a test; run it inside
// scripts/netns.sh.
#include "benchsupport.h"
#include "lctcpsocketiointerface.h"
#include "mainwindow.h"
#include "sisbiassourcedriverm0.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <qcustomplot.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// The only module address, besides 255, that PacedModule answers, and the address the window is
// told to initialize.
constexpr quint8 biasAddress = 3;

// Waits inside a nested event loop, so sockets, timers and the child process keep being served
// while the caller waits.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Probes the port with a fresh connection until one is accepted, waiting up to 200 ms per attempt
// and 50 ms between attempts. Against PacedModule the probe is itself accepted, and the window's
// later connection replaces it.
bool waitListening(quint16 port, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (socket.waitForConnected(200))
            return true;
        pause(50);
    }
    return false;
}

// Frames are a three-byte header (address, command, payload length) followed by the payload; for
// example, frame(3, 49) is the three bytes 3, 49, 0.
QByteArray frame(quint8 address, quint8 command, QByteArray const& payload = {})
{
    return QByteArray(1, char(address)) + char(command) + char(payload.size()) + payload;
}

// A bias source that answers what the window asks and, once started, sends every
// point that is due by the clock, however late its timer fires.
class PacedModule : public QObject
{
public:
    // Each new connection overwrites m_socket, so only the latest client is read and written. The
    // precise timer keeps ticks close to the requested 1 ms.
    explicit PacedModule(quint16 port)
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, &PacedModule::read);
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &PacedModule::tick);
    }

private:
    // Takes whole frames only. A frame is complete once the buffer holds 3 bytes plus the length
    // in byte 2, so a 5-byte buffer whose length byte is 4 waits for two more bytes.
    void read()
    {
        m_buffer += m_socket->readAll();
        while (m_buffer.size() >= 3 && m_buffer.size() >= 3 + quint8(m_buffer.at(2))) {
            const quint8 address = quint8(m_buffer.at(0));
            const quint8 command = quint8(m_buffer.at(1));
            const QByteArray payload = m_buffer.mid(3, quint8(m_buffer.at(2)));
            m_buffer.remove(0, 3 + payload.size());
            answer(address, command, payload);
        }
    }

    // Address 255 is echoed with an empty payload, and any other address except biasAddress gets
    // no reply. Commands 5 to 10 answer fixed payloads. Command 48 stores the sweep parameters, 49
    // starts the paced sweep, 50 stops it, and every other command is echoed empty.
    void answer(quint8 address, quint8 command, QByteArray const& payload)
    {
        if (address == 255) {
            m_socket->write(frame(address, command));
            return;
        }
        if (address != biasAddress)
            return;
        switch (command) {
        case 5:
            m_socket->write(frame(address, command, QByteArray(12, '\x11')));
            break;
        case 6:
            m_socket->write(frame(address, command, QByteArray("LC4BSM0 paced", 14)));
            break;
        case 7:
        case 8:
        case 9:
        case 10:
            m_socket->write(frame(address, command, QByteArray("1", 2)));
            break;
        case 48:
            // At most 20 bytes are copied, so a shorter payload leaves the remaining fields at
            // their earlier values.
            std::memcpy(&m_params, payload.constData(), qMin<size_t>(payload.size(), 20));
            m_socket->write(frame(address, command));
            break;
        case 49:
            m_socket->write(frame(address, command));
            // The small epsilon keeps an exact quotient from rounding down. With start 0, stop
            // 0.004 and step 0.001, floor(4 + 1e-6) + 1 gives 5 points.
            m_points =
                qint64(std::floor((m_params.stop - m_params.start) / m_params.step + 1e-6)) + 1;
            m_sent = 0;
            m_clock.start();
            m_timer.start(1);
            break;
        case 50:
            m_socket->write(frame(address, command));
            // Cuts the run to the points already sent; the immediate tick then sends the end frame
            // without waiting for the timer.
            m_points = m_sent;
            tick();
            break;
        default:
            m_socket->write(frame(address, command));
        }
    }

    void tick()
    {
        // Counts the points due from elapsed time, not from the number of ticks, so a late tick
        // sends every overdue point at once. With a 1 ms time step, 7 ms elapsed and 4 sent,
        // points 4 to 6 go out together. The qMax keeps a zero time step, as before any command
        // 48, from dividing by zero.
        const qint64 due = qMin(m_points, m_clock.elapsed() / qMax<qint64>(1, m_params.timeStep));
        QByteArray out;
        for (; m_sent < due; ++m_sent) {
            LC4BSM0_Data_t point{};
            point.voltage = m_params.start + float(m_sent) * m_params.step;
            const double v = point.voltage;
            // The current is linear in the voltage, with a smaller slope while the magnitude is
            // below 2.8e-3 and a larger one above it.
            point.current = float(std::abs(v) < 2.8e-3 ? v / 400 : v / 20);
            point.mode = 1;
            out += frame(biasAddress, SisBiasSourceDriverM0::sweepFrameCommand,
                         QByteArray(reinterpret_cast<const char*>(&point), sizeof point));
        }
        // The end frame carries the sent count as a 4-byte payload; measure tells it from point
        // frames by that length.
        if (m_sent >= m_points) {
            m_timer.stop();
            const quint32 count = quint32(m_sent);
            out += frame(biasAddress, SisBiasSourceDriverM0::sweepFrameCommand,
                         QByteArray(reinterpret_cast<const char*>(&count), 4));
        }
        // The QPointer turns null if the client's socket has been destroyed, and the points are
        // then dropped.
        if (!out.isEmpty() && m_socket)
            m_socket->write(out);
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    LC4BSM0_SWEEP_PARAMS_t m_params{};
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_points = 0;
    qint64 m_sent = 0;
};

// Aborts through qFatal when a widget name no longer matches, instead of dereferencing null later.
template <typename T> T* child(QWidget& window, char const* name)
{
    T* found = window.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// wallMs stays -1 unless both the first point and the end frame were seen. started stays false
// when the module did not come up or the window did not enable the sweep page.
struct Result
{
    bool started = false;
    int plotted = 0;
    quint32 moduleCount = 0;
    double wallMs = -1;
    qint64 longestStall = 0;
    int replots = 0;
    qint64 longestReplot = 0;
    double cpuMs = 0;
    qint64 handlerMs = 0;
    QString status;
};

// Starts the module on a free port, then drives a fresh window through initialize, sweep settings
// and Start. While the sweep runs it watches the link for point and end frames, a 1 ms ticker for
// event-loop stalls, and the plot's replots. The arguments are taken by value so that the port
// option can be appended.
Result measure(QString const& program, QStringList arguments, int points, int timeStep)
{
    Result result;
    const quint16 port = freeLoopbackPort();
    QProcess module;
    module.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    module.start(program, arguments << "--port" << QString::number(port));
    if (!module.waitForStarted(5000) || !waitListening(port, 5000))
        return result;

    MainWindow window(nullptr, [] { return QStringList{"127.0.0.1"}; });
    window.setUnitPort(port);
    window.resize(1000, 700);
    window.show();
    pause(200);
    child<QSpinBox>(window, "sbDeviceAddress")->setValue(biasAddress);
    child<QPushButton>(window, "pbInitialize")->click();
    // An enabled third page in the action list is taken as the sign that initialization found a
    // bias source.
    if (!(child<QListWidget>(window, "lwActions")->item(2)->flags() & Qt::ItemIsEnabled))
        return result;
    result.started = true;
    child<QListWidget>(window, "lwActions")->setCurrentRow(2);

    // Voltage sweep in 1 uV steps from 0: `points` points.
    child<QComboBox>(window, "cbSweepType")->setCurrentIndex(0);
    child<QLineEdit>(window, "leStartSweep")->setText("0");
    // For 5000 points the stop is "4.999", which with start 0 and step 0.001 spans exactly 5000
    // points.
    child<QLineEdit>(window, "leStopSweep")->setText(QString::number((points - 1) * 0.001, 'f', 3));
    child<QLineEdit>(window, "leStepSweep")->setText("0.001");
    child<QLineEdit>(window, "leTimeStepSweep")->setText(QString::number(timeStep));

    // The module's own count of points is in its end frame.
    QElapsedTimer clock;
    qint64 firstPoint = -1;
    qint64 endFrame = -1;
    QObject::connect(window.link(), &lcIOInterface::msgReceived,
                     [&](quint8, quint8 command, quint8 length, quint8* data) {
                         if (command != SisBiasSourceDriverM0::sweepFrameCommand)
                             return;
                         if (length == SisBiasSourceDriverM0::sweepPointLength && firstPoint < 0)
                             firstPoint = clock.elapsed();
                         if (length == 4) {
                             endFrame = clock.elapsed();
                             std::memcpy(&result.moduleCount, data, 4);
                         }
                     });

    // The longest gap between two ticks of a 1 ms timer while the points come in.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    qint64 lastTick = -1;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // Gaps count only between the first point and the end frame, so set-up and the tail do not
        // enter the stall.
        if (lastTick >= 0 && firstPoint >= 0 && endFrame < 0)
            result.longestStall = qMax(result.longestStall, now - lastTick);
        lastTick = now;
    });
    qint64 replotStarted = 0;
    QCustomPlot* plot = child<QCustomPlot>(window, "wMeasurerPlot");
    QObject::connect(plot, &QCustomPlot::beforeReplot, [&] { replotStarted = clock.elapsed(); });
    QObject::connect(plot, &QCustomPlot::afterReplot, [&] {
        ++result.replots;
        result.longestReplot = qMax(result.longestReplot, clock.elapsed() - replotStarted);
    });

    const double cpuBefore = processCpuMs();
    clock.start();
    ticker.start();
    child<QPushButton>(window, "pbStart")->click();
    // WaitForMoreEvents blocks until something arrives, so the wait does not spin while the sweep
    // runs.
    while (window.sweepRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.handlerMs = clock.elapsed();
    result.cpuMs = processCpuMs() - cpuBefore;
    ticker.stop();
    // Gives replots still queued after the sweep a chance to run before the plotted points are
    // counted.
    pause(100);

    result.plotted = plot->graphCount() > 0 ? plot->graph(0)->dataCount() : 0;
    // The first point comes one time step after the start, so the sweep spans it too.
    if (endFrame >= 0 && firstPoint >= 0)
        result.wallMs = double(endFrame - firstPoint + timeStep);
    result.status = child<QLabel>(window, "lbMeasurerStatus")->text();
    window.close();
    module.terminate();
    module.waitForFinished(3000);
    return result;
}

// Prints one run; true when the window kept up (and, if asked, the module's pace held).
bool report(char const* title, Result const& r, int points, int timeStep, bool judgePace)
{
    // Example: 5000 points at 1 ms expect 5000 ms, and onTime allows ±500 ms.
    const double expected = double(points) * timeStep;
    std::printf("%s\n", title);
    if (!r.started) {
        std::printf("  the module did not start or is no bias source at address 3  FAIL\n");
        return false;
    }
    const bool complete = r.plotted == points;
    const bool onTime = r.wallMs >= 0 && std::abs(r.wallMs - expected) <= 0.1 * expected;
    const bool smooth = r.longestStall < 50;
    std::printf("  plotted points        %d (module sent %u)%s\n", r.plotted, r.moduleCount,
                complete ? "" : "  FAIL");
    std::printf("  sweep wall time       %.0f ms (expected %.0f ms, %+.1f%%)%s\n", r.wallMs,
                expected, 100.0 * (r.wallMs - expected) / expected,
                onTime ? "" : (judgePace ? "  FAIL" : "  (the module's pace)"));
    std::printf("  longest loop stall    %lld ms%s\n", static_cast<long long>(r.longestStall),
                smooth ? "" : "  FAIL");
    std::printf("  replots               %d, longest %lld ms\n", r.replots,
                static_cast<long long>(r.longestReplot));
    std::printf("  window CPU time       %.0f ms\n", r.cpuMs);
    std::printf("  Start handler         %lld ms (with set-up and 500 ms settling)\n",
                static_cast<long long>(r.handlerMs));
    std::printf("  status                %s\n", qPrintable(r.status));
    // Without judgePace, a sweep that ran late still passes when every point was plotted and no
    // stall reached 50 ms.
    return complete && smooth && (onTime || !judgePace);
}

} // namespace

int main(int argc, char* argv[])
{
    // The module mode needs exactly "--paced-module --port N", which is what measure passes when
    // it starts this executable. It uses a QCoreApplication, so no window is created.
    if (argc == 4 && std::strcmp(argv[1], "--paced-module") == 0 &&
        std::strcmp(argv[2], "--port") == 0) {
        QCoreApplication app(argc, argv);
        PacedModule module(quint16(std::atoi(argv[3])));
        return app.exec();
    }

    // Falls back to the offscreen platform only when neither a display nor a platform is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {"simulator", "Path of lc-simulator.", "PATH",
#ifdef LC_SIMULATOR_PATH
         LC_SIMULATOR_PATH
#endif
        },
        {"points", "Points in the sweep (default 5000).", "N", "5000"},
        {"time-step", "Milliseconds per point (default 1).", "MS", "1"},
    });
    parser.process(app);
    const int points = parser.value("points").toInt();
    const int timeStep = parser.value("time-step").toInt();
    // The simulator path is empty unless it was given or LC_SIMULATOR_PATH was defined at build
    // time.
    if (points < 2 || timeStep < 1 || parser.value("simulator").isEmpty()) {
        std::fprintf(stderr, "need --simulator, --points >= 2 and --time-step >= 1\n");
        return 2;
    }

    std::printf("lc-sismeasurer-bench: %d points at %d ms\n", points, timeStep);
    const Result simulated = measure(parser.value("simulator"),
                                     {"--listen", "127.0.0.1", "--no-discovery"}, points, timeStep);
    const bool simulatorOk = report("against lc-simulator", simulated, points, timeStep, true);
    // The second run starts this same executable as the paced module.
    const Result paced =
        measure(QCoreApplication::applicationFilePath(), {"--paced-module"}, points, timeStep);
    const bool pacedOk =
        report("against a module on an absolute schedule", paced, points, timeStep, true);
    // Exits 0 only when both runs pass.
    return simulatorOk && pacedOk ? 0 : 1;
}
