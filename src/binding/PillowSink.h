#pragma once
// The load target for the Python module: a Pillow image whose memory the
// decoder writes, or (when that memory's layout cannot be confirmed) a
// buffer handed over with Image.frombytes.
//
// The load runs with the interpreter lock released; the sink takes it back
// only for its own steps. A Python error in them is kept, and the load
// stopped with PythonFailure; the caller restores the error afterwards.

#include <cstdint>
#include <vector>

#include "InterpreterLock.h"
#include "PyRef.h"
#include "stratafile/Load.h"

namespace stratafile {

struct PythonFailure {};

class PillowSink final : public TargetSink {
public:
    PillowSink(PyObject* imageModule, bool direct) : imageModule_(imageModule), direct_(direct) {}

    // Call before the load starts, with the released stretch it runs in.
    void RunsIn(ReleasedInterpreter& released) { released_ = &released; }

    // The imaging library's decompression-bomb limit.
    void Admit(const TargetShape& shape) override;
    ImageTarget Create(const TargetShape& shape) override;

    // With the interpreter lock held, after the decode: the finished image
    // (palette written), or null with a Python error set.
    PyObject* Finish(const LoadResult& result);
    // With the interpreter lock held: sets the error that stopped the load.
    void RestoreError();

private:
    [[noreturn]] void KeepErrorAndStop();

    PyObject* imageModule_;
    bool direct_;
    ReleasedInterpreter* released_ = nullptr;
    PyRef image_;   // the image written in place
    PyRef buffer_;  // or the bytes decoded for frombytes
    PyRef errorType_, errorValue_, errorTraceback_;
    std::vector<uint8_t*> rows_;
};

}  // namespace stratafile
