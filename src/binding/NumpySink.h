#pragma once
// The load target of load_array: a new C-contiguous numpy array of shape
// (height, width, channels) whose memory the decoder writes directly. numpy
// is reached through its Python API alone (numpy.empty and the buffer
// protocol), so building the module needs no numpy headers. The sink takes
// the interpreter lock back only inside Admit and Create (see PythonSink.h).

#include <cstdint>
#include <vector>

#include "InterpreterLock.h"
#include "PythonSink.h"
#include "PyRef.h"
#include "stratafile/Load.h"

namespace stratafile {

// Holds a writable buffer view of an object; released (with the interpreter
// lock held) when it goes.
class BufferView {
public:
    BufferView() = default;
    ~BufferView() { Release(); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    // False with a Python error set when the object offers no such view.
    bool Acquire(PyObject* object, int flags);
    void Release();
    uint8_t* data() const { return static_cast<uint8_t*>(view_.buf); }
    Py_ssize_t size() const { return view_.len; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

class NumpySink final : public PythonSink {
public:
    NumpySink(PyObject* numpy, PyObject* imageModule) : PythonSink(imageModule), numpy_(numpy) {}

    ImageTarget Create(const TargetShape& shape) override;

    // With the interpreter lock held, after the decode: the array.
    PyObject* Finish();

private:
    PyObject* numpy_;
    PyRef array_;
    BufferView view_;  // keeps the array's memory in place while it is written
    std::vector<uint8_t*> rows_;
};

}  // namespace stratafile
