// The C++ half of `import lumicrate`: units, their modules' properties by the
// property table's names, the library's sweeps and scan. The Python half
// (lumicrate/__init__.py) turns value texts into Python values and back.
// Python's headers before Qt's: they name a member "slots", which Qt defines away.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "atomicfile.h"
#include "driverpropertytable.h"
#include "ivdatafile.h"
#include "qcustomlib.h"
#include "sweepdatafile.h"
#include "unitsession.h"

#include <QCoreApplication>

#include <cmath>

namespace py = pybind11;

namespace {

// QCoreApplication keeps references to argc and argv for its whole life, so they live in static
// storage, not on the stack.
int argcOfApplication = 1;
char applicationName[] = "lumicrate";
char* argvOfApplication[] = {applicationName, nullptr};

// Qt needs an application object; a Python process has none. The first call
// makes one in the calling thread, without widgets.
void ensureQtApplication()
{
    // Later calls find the existing instance and create none.
    if (!QCoreApplication::instance())
        new QCoreApplication(argcOfApplication, argvOfApplication);
}

QString qstring(std::string const& text)
{
    return QString::fromStdString(text);
}

py::dict identityDict(ModuleIdentity const& identity)
{
    py::dict d;
    d["address"] = int(identity.address);
    d["type"] = identity.type.toStdString();
    d["kind"] = identity.kind.toStdString();
    d["modification"] = identity.modification.toStdString();
    d["hardware"] = identity.hardware.toStdString();
    d["firmware"] = identity.firmware.toStdString();
    d["description"] = identity.description.toStdString();
    d["udid"] = identity.udid.toStdString();
    return d;
}

// Every kind of the property table: its driver class name, its name, and its
// properties as (name, type, readable, settable, record fields as (name, type)).
py::list kinds()
{
    py::list out;
    for (DriverKind const& kind : driverKinds()) {
        // The driver is created without a parent only to read its Qt class name. The unique_ptr
        // deletes it at the end of each iteration.
        std::unique_ptr<CommonDriver> driver(kind.create(nullptr));
        py::list properties;
        for (DriverPropertyRow const& row : kind.properties) {
            py::list fields;
            for (auto const& field : row.fields)
                fields.append(
                    py::make_tuple(field.first.toStdString(), field.second.toStdString()));
            properties.append(py::make_tuple(row.name.toStdString(), row.type.toStdString(),
                                             row.canGet, row.canSet, fields));
        }
        out.append(py::make_tuple(std::string(driver->metaObject()->className()),
                                  kind.name.toStdString(), properties));
    }
    return out;
}

// A sweep with the GIL released while it runs; every 100 ms the GIL is taken to
// hand new points to `progress` and to let Python see a Ctrl+C, which stops the
// sweep as the window's Stop does. Returns (x, y, end, text, pending error).
py::tuple runSweep(UnitSession& unit, py::object const& progress,
                   std::function<UnitSession::SweepResult(UnitSession::Poll const&)> const& run)
{
    // Checked while the GIL is still held, before any exchange starts.
    unit.checkThread();
    py::object pendingType, pendingValue, pendingTrace;
    // Moves the current Python error out of the interpreter into the three objects and attaches
    // the traceback to the exception value. The error then survives the remaining polls and is
    // returned instead of raised.
    auto const keepPythonError = [&] {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (trace)
            PyException_SetTraceback(value, trace);
        pendingType = py::reinterpret_steal<py::object>(type);
        pendingValue = py::reinterpret_steal<py::object>(value);
        pendingTrace = py::reinterpret_steal<py::object>(trace);
    };
    UnitSession::SweepResult result;
    {
        // The GIL is released for the whole sweep so other Python threads can run; only the poll
        // takes it back.
        py::gil_scoped_release released;
        result = run([&](QVector<QPointF> const& fresh, int done, int total) {
            // Each poll reacquires the GIL. Returning true asks the sweep to stop, and false lets
            // it go on.
            py::gil_scoped_acquire acquired;
            // Once an error is kept, every later poll asks to stop again without calling progress.
            if (pendingValue)
                return true;
            try {
                if (!progress.is_none()) {
                    // The points of this poll go to progress one at a time, each with the done and
                    // total counts the poll received.
                    for (QPointF const& point : fresh)
                        progress(done, total, point.x(), point.y());
                }
            } catch (py::error_already_set& error) {
                // restore puts the error back into the interpreter so keepPythonError can fetch it
                // together with its traceback.
                error.restore();
                keepPythonError();
                return true;
            }
            // A pending Ctrl+C makes PyErr_CheckSignals run Python's handler, which raises
            // KeyboardInterrupt. That error is kept, and the sweep stops.
            if (PyErr_CheckSignals() != 0) {
                keepPythonError();
                return true;
            }
            return false;
        });
    }
    // The sweep's points, including those measured before a stop, become two float64 arrays of
    // equal length.
    py::array_t<double> x(result.points.size());
    py::array_t<double> y(result.points.size());
    auto xs = x.mutable_unchecked<1>();
    auto ys = y.mutable_unchecked<1>();
    for (int i = 0; i < result.points.size(); ++i) {
        xs(i) = result.points.at(i).x();
        ys(i) = result.points.at(i).y();
    }
    // The error goes back as a value beside the partial data, not raised. It is None when Python
    // did not interrupt the sweep.
    py::object pending = pendingValue ? py::object(pendingValue) : py::object(py::none());
    return py::make_tuple(x, y, result.end.toStdString(), result.text.toStdString(), pending);
}

} // namespace

PYBIND11_MODULE(_lumicrate, m)
{
    m.doc() = "The C++ half of lumicrate: units, properties, sweeps and scans.";
    // Static, so the exception type lives as long as the module. NoAnswer and UnitLost derive from
    // it, so catching Error catches both.
    static py::exception<std::runtime_error> error(m, "Error");
    py::register_exception<NoAnswerError>(m, "NoAnswer", error.ptr());
    py::register_exception<UnitLostError>(m, "UnitLost", error.ptr());
    // A call from a thread that does not own the unit, or during its sweep.
    py::register_exception<UnitBusyError>(m, "UnitBusy", PyExc_RuntimeError);

    m.def("kinds", &kinds, "Every module kind of the property table.");
    m.def(
        "discover",
        [] {
            ensureQtApplication();
            QStringList units;
            {
                // Discovery waits on the network, and other Python threads run meanwhile.
                py::gil_scoped_release released;
                units = availableLumicrates();
            }
            std::vector<std::string> out;
            // Each unit found is returned as its text, in the order availableLumicrates gives.
            for (QString const& unit : units)
                out.push_back(unit.toStdString());
            return out;
        },
        "The units that answer the discovery broadcast, as the windows find them.");

    py::class_<UnitSession>(m, "_Unit")
        .def(py::init([](std::string const& host, int port, int attempts, int timeoutMs) {
            // The limits are checked before any application or session exists. pybind11 turns
            // std::invalid_argument into a Python ValueError.
            if (port < 1 || port > 65535)
                throw std::invalid_argument("port must be from 1 to 65535");
            if (attempts < 1 || attempts > 100)
                throw std::invalid_argument("attempts must be from 1 to 100");
            if (timeoutMs < 1 || timeoutMs > 600000)
                throw std::invalid_argument("timeout must be from 0.001 to 600 seconds");
            ensureQtApplication();
            // pybind11 takes ownership of the returned pointer and deletes the session together
            // with its Python object.
            return new UnitSession(qstring(host), quint16(port), attempts, timeoutMs);
        }))
        .def("scan",
             [](UnitSession& unit) {
                 unit.checkThread();
                 QVector<ModuleIdentity> found;
                 {
                     py::gil_scoped_release released;
                     found = unit.scan();
                 }
                 py::list out;
                 for (ModuleIdentity const& identity : found)
                     out.append(identityDict(identity));
                 return out;
             })
        .def("open",
             [](UnitSession& unit, int address) {
                 unit.checkThread();
                 // The range check keeps the narrowing cast to quint8 from wrapping an
                 // out-of-range value.
                 if (address < 0 || address > 254)
                     throw std::invalid_argument("address must be from 0 to 254");
                 ModuleIdentity identity;
                 {
                     py::gil_scoped_release released;
                     identity = unit.open(quint8(address));
                 }
                 return identityDict(identity);
             })
        .def("read",
             [](UnitSession& unit, int address, std::string const& name) {
                 unit.checkThread();
                 QString text;
                 {
                     py::gil_scoped_release released;
                     // The value comes back as text, which the Python half turns into a Python
                     // value.
                     text = unit.read(quint8(address), qstring(name));
                 }
                 return text.toStdString();
             })
        .def("write",
             [](UnitSession& unit, int address, std::string const& name, std::string const& text) {
                 unit.checkThread();
                 // The release lasts until the end of the lambda, so it covers the whole write.
                 py::gil_scoped_release released;
                 unit.write(quint8(address), qstring(name), qstring(text));
             })
        .def("sweep_counts",
             [](UnitSession& unit, int address, int type, double start, double stop, double step,
                double trigger, int settlingMs, py::object const& progress) {
                 // The run lambda captures the arguments by reference. That holds because runSweep
                 // calls it before returning, and checkThread runs inside runSweep.
                 return runSweep(unit, progress, [&](UnitSession::Poll const& poll) {
                     return unit.sweepCounts(quint8(address), type, start, stop, step, trigger,
                                             settlingMs, poll);
                 });
             })
        .def("sweep_iv", [](UnitSession& unit, int address, int type, std::string const& start,
                            std::string const& stop, std::string const& step,
                            std::string const& timeStep, py::object const& progress) {
            return runSweep(unit, progress, [&](UnitSession::Poll const& poll) {
                // The IV sweep takes its limits as texts; the counts sweep takes them as numbers.
                return unit.sweepIv(quint8(address), type, qstring(start), qstring(stop),
                                    qstring(step), qstring(timeStep), poll);
            });
        });

    m.def(
        "write_data_file",
        [](std::string const& path, bool iv, std::vector<double> const& x,
           std::vector<double> const& y) {
            QVector<QPointF> points;
            // Pairs values up to the length of the shorter list; extra values in the longer list
            // are dropped.
            for (size_t i = 0; i < x.size() && i < y.size(); ++i)
                points.append(QPointF(x[i], y[i]));
            // iv selects the IV data format; otherwise the counts sweep format is used. Both write
            // a single graph.
            QByteArray const bytes = iv ? ivDataText({points}) : sweepDataFileBytes({points});
            QString error;
            if (!writeFileAtomically(qstring(path), bytes, &error)) {
                // Raised as a Python OSError that carries the path and the reason.
                PyErr_SetString(PyExc_OSError,
                                ("cannot write " + path + ": " + error.toStdString()).c_str());
                throw py::error_already_set();
            }
        },
        "Writes the windows' data file of one sweep, replacing the file only once it is whole.");
}
