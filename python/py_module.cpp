// The lwo_weight Python module: its errors, the conversions at its edge and its version.
#include <math.h>

#include <float.h>

#include "lwo_weight_python.h"
#include "tools/naming.h"
#include "tools/text.h"

namespace lwo_python {

namespace {

// Exception types filled by declare_errors and raised by its translator; they stay null until the
// module has been set up.
PyObject* error_type = nullptr;
PyObject* missing_file_type = nullptr;
PyObject* bad_argument_type = nullptr;

// A new exception class of the module with the given bases, docstring and place in m.
PyObject* add_error(py::module_& m, const char* name, py::tuple bases, const char* doc)
{
    // The qualified name makes Python show the class as lwo_weight.Error and the like.
    const std::string qualified = std::string("lwo_weight.") + name;
    // A null result means Python has already set an error, which error_already_set carries out.
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (!type)
        throw py::error_already_set();
    m.add_object(name, py::handle(type));
    return type;
}

// Messages may hold bytes of any kind from a file or a path: shown as the tool shows them.
void raise(PyObject* type, const std::string& text)
{
    PyErr_SetString(type, lwo_tool::shown(text).c_str());
}

}  // namespace

void declare_errors(py::module_& m)
{
    // Error is made first because the two classes after it use it as a base; each of those also
    // derives from a built-in, so callers can catch either one.
    error_type = add_error(m, "Error", py::make_tuple(py::handle(PyExc_Exception)),
        "Base of every refusal of the module: a file that is not LWO2 or LWO3 or cannot be read or written, "
        "a "
        "layer or map that does not exist, an argument it cannot take.");
    missing_file_type = add_error(m, "MissingFileError",
        py::make_tuple(py::handle(error_type), py::handle(PyExc_FileNotFoundError)),
        "A path that names nothing (also a FileNotFoundError).");
    bad_argument_type =
        add_error(m, "ArgumentError", py::make_tuple(py::handle(error_type), py::handle(PyExc_ValueError)),
            "An argument the call cannot take: a number, a name, an array (also a ValueError).");
    // The catches are tried in order. An exception of any other type is rethrown out of the
    // translator, leaving it to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // A null exception_ptr has nothing to rethrow, so it is let through.
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const MissingFile& e) {
            raise(missing_file_type, e.text);
        } catch (const BadArgument& e) {
            raise(bad_argument_type, e.text);
        } catch (const Failure& e) {
            raise(error_type, e.text);
        }
    });
}

std::string path_argument(py::handle path, const char* what)
{
    if (path.is_none())
        throw BadArgument{std::string(what) + ": a path is needed"};
    py::object bytes;
    try {
        // os.fsencode takes str, bytes or a path-like object and gives bytes, encoding str with
        // the filesystem encoding.
        bytes = py::module_::import("os").attr("fsencode")(path);
    } catch (py::error_already_set&) {
        throw BadArgument{std::string(what) + ": not a path: " + py::repr(path).cast<std::string>()};
    }
    std::string text = bytes.cast<std::string>();
    if (text.empty())
        throw BadArgument{std::string(what) + ": the path is empty"};
    // The path is later used as a C string, where a zero byte would end it early.
    if (text.find('\0') != std::string::npos)
        throw BadArgument{std::string(what) + ": the path holds a zero byte"};
    return text;
}

py::str name_text(const std::string& name)
{
    // surrogateescape keeps bytes that are not UTF-8 as lone surrogates, so name_argument can turn
    // the str back into the same bytes.
    PyObject* text =
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (!text)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

std::string name_argument(py::handle name, const char* what)
{
    // bytes are taken as they are.
    if (PyBytes_Check(name.ptr()))
        return name.cast<std::string>();
    if (!PyUnicode_Check(name.ptr()))
        throw BadArgument{std::string(what) + ": a name (str) is needed, not " +
            py::str(py::type::handle_of(name).attr("__name__")).cast<std::string>()};
    // Reverses name_text's decoding; a str whose surrogates came from elsewhere cannot be encoded,
    // and its error is cleared and replaced by an ArgumentError.
    PyObject* bytes = PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape");
    if (!bytes) {
        PyErr_Clear();
        throw BadArgument{std::string(what) + ": the name cannot be written as bytes"};
    }
    return py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
}

bool is_integer(py::handle value)
{
    // bool is refused; PyIndex_Check is true for int and for numpy's integer scalars.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        return false;
    // numpy's arrays all say they are indices; only one of no dimensions holds one.
    return !py::isinstance<py::array>(value) || py::reinterpret_borrow<py::array>(value).ndim() == 0;
}

std::optional<long long> integer_value(py::handle value)
{
    // PyNumber_Index gives a new reference, or null with an error set.
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    const long long result = number ? PyLong_AsLongLong(number.ptr()) : -1;
    // -1 is also a valid result, so only a pending error marks a failure: 2**70 overflows and
    // gives nullopt.
    if (result == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return result;
}

std::string index_or_name(py::handle value, const char* what)
{
    // bool is an int to Python, but no index anyone means.
    if (PyBool_Check(value.ptr()))
        throw BadArgument{std::string(what) + ": an index (int) or a name (str) is needed, not a bool"};
    if (is_integer(value)) {
        const std::optional<long long> index = integer_value(value);
        if (!index)
            throw BadArgument{std::string(what) + ": index out of range"};
        if (*index < 0)
            throw BadArgument{std::string(what) + ": an index counts from 0, not " + std::to_string(*index)};
        // An index comes back as decimal text, 3 as "3"; any other value is read as a name.
        return std::to_string(*index);
    }
    return name_argument(value, what);
}

double finite_float(py::handle value, const char* what)
{
    // Floats, ints and anything with __float__ are taken; bool is refused even though it is an
    // int.
    if (PyBool_Check(value.ptr()) ||
        !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) || py::hasattr(value, "__float__")))
        throw BadArgument{std::string(what) + ": a number is needed, not " +
            py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>()};
    const double number = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble returns -1 with an error set on failure, such as an int too large for a
    // double.
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw BadArgument{std::string(what) +
            ": not a finite number within +-3.4e38: " + py::repr(value).cast<std::string>()};
    }
    // The bound is FLT_MAX, so a value such as 1e39, though a finite double, is refused.
    if (!std::isfinite(number) || fabs(number) > FLT_MAX)
        throw BadArgument{std::string(what) +
            ": not a finite number within +-3.4e38: " + py::repr(value).cast<std::string>()};
    return number;
}

int32_t thread_argument(py::handle threads)
{
    // None becomes 0, which blend_interruptibly reads as pick the count yourself.
    if (threads.is_none())
        return 0;
    // Any integer, numpy's among them (a count computed from an array), but no bool or float.
    if (!is_integer(threads))
        throw BadArgument{"threads: an int or None is needed"};
    const std::optional<long long> count = integer_value(threads);
    // Integers that overflow, are below 1 or are above kMaxThreads are all refused with one
    // message.
    if (!count || *count < 1 || *count > kMaxThreads)
        throw BadArgument{"threads: 1 to " + std::to_string(kMaxThreads) + ", or None for every processor"};
    return static_cast<int32_t>(*count);
}

py::array_t<double, py::array::c_style> doubles_of(const py::array& array, const char* what)
{
    py::object converted;
    try {
        // With dtype float64 and order C, numpy.asarray copies only where the array is not already
        // that.
        converted = py::module_::import("numpy").attr("asarray")(array, "float64", "C");
    } catch (py::error_already_set& e) {
        // A MemoryError gets its own message.
        if (e.matches(PyExc_MemoryError))
            throw BadArgument{std::string(what) + ": too large to convert to float64"};
        throw BadArgument{std::string(what) + ": cannot be converted to float64 (" + e.what() + ")"};
    }
    return py::reinterpret_borrow<py::array_t<double, py::array::c_style>>(converted);
}

void warn(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (PyErr_WarnEx(PyExc_RuntimeWarning, lwo_tool::shown(text).c_str(), 1) < 0)
            throw py::error_already_set();
}

std::optional<Source> source_argument(py::handle value, const char* what)
{
    if (value.is_none())
        return std::nullopt;
    // A tuple must be a pair whose second item is a layer name (str or bytes) or an integer index.
    if (py::isinstance<py::tuple>(value)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
        const bool named =
            pair.size() == 2 && (PyUnicode_Check(pair[1].ptr()) || PyBytes_Check(pair[1].ptr()));
        if (pair.size() != 2 || !(named || is_integer(pair[1])))
            throw BadArgument{std::string(what) +
                ": a path, \"OBJ.lwo:LAYER\" or a (path, layer) pair, the layer an index or a name"};
        if (named) {
            // The layer as after OBJ.lwo's colon: its stored name, digits an index, name:TEXT.
            const std::string path = path_argument(pair[0], what);
            const std::string layer = name_argument(pair[1], what);
            if (layer.empty())
                throw BadArgument{std::string(what) + ": the layer's name is empty"};
            return lwo_tool::layer_source(path, layer, path + ":" + layer);
        }
        // An index is taken from 0 to 999999999; one that overflows becomes -1 and is refused with
        // the rest. ("a.lwo", 2) gives the source for layer 2 of a.lwo.
        const std::optional<long long> given = integer_value(pair[1]);
        const long long layer = given.value_or(-1);
        if (layer < 0 || layer > 999999999)
            throw BadArgument{std::string(what) + ": no layer " + py::repr(pair[1]).cast<std::string>()};
        return Source{path_argument(pair[0], what), static_cast<int>(layer), std::string()};
    }
    // Anything else is taken as one path, which lwo_tool::parse_source splits where it holds a
    // layer after a colon.
    return lwo_tool::parse_source(path_argument(value, what));
}

}  // namespace lwo_python

PYBIND11_MODULE(lwo_weight, m)
{
    namespace py = pybind11;
    m.doc() =
        "LightWave weight maps for pipeline scripts: the layers, points and weight maps of LWO2 "
        "and LWO3 files as numpy arrays, the weights the host's weight tool gets from them, the blend on "
        "plain arrays, and weight maps written back into LWO2 and LWO3 files. The same reader, table, blend "
        "and writer as the Lwo Weight plug-in and the lwo-weight tool.";
    // __version__ is the LWO_VERSION macro.
    m.attr("__version__") = LWO_VERSION;
    // Each docstring starts with the call's signature in Python's terms, which pybind11 would give
    // with its own parameter types.
    py::options options;
    options.disable_function_signatures();
    // declare_errors creates the exception types and registers the translator that raises them.
    lwo_python::declare_errors(m);
    lwo_python::declare_read(m);
    lwo_python::declare_weights(m);
    lwo_python::declare_blend(m);
    lwo_python::declare_write(m);
}
