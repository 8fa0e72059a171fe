#pragma once
// The load target for the Python module: a Pillow image whose memory the
// decoder writes, or (when that memory's layout cannot be confirmed) a
// buffer handed over with Image.frombytes. The sink takes the interpreter
// lock back only for its own steps (see PythonSink.h).

#include <cstdint>
#include <vector>

#include "InterpreterLock.h"
#include "PyRef.h"
#include "PythonSink.h"
#include "stratafile/Load.h"

namespace stratafile {

class PillowSink final : public PythonSink {
public:
    PillowSink(PyObject* imageModule, bool direct) : PythonSink(imageModule), direct_(direct) {}

    ImageTarget Create(const TargetShape& shape) override;

    // With the interpreter lock held, after the decode: the finished image
    // (palette written), or null with a Python error set.
    PyObject* Finish(const LoadResult& result);

private:
    bool direct_;
    PyRef image_;   // the image written in place
    PyRef buffer_;  // or the bytes decoded for frombytes
    std::vector<uint8_t*> rows_;
};

}  // namespace stratafile
