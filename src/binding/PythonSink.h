#pragma once
// What the module's sinks share. The load runs with the interpreter lock
// released; a sink takes it back only for its own steps. A Python error in
// them is kept and the load stopped with PythonFailure; the caller restores
// the error afterwards, with the lock held.

#include "InterpreterLock.h"
#include "PyRef.h"
#include "stratafile/Load.h"

namespace stratafile {

struct PythonFailure {};

class PythonSink : public TargetSink {
public:
    explicit PythonSink(PyObject* imageModule) : imageModule_(imageModule) {}

    // Call before the load starts, with the released stretch it runs in.
    void RunsIn(ReleasedInterpreter& released) { released_ = &released; }

    // The imaging library's pixel limit, as it applies it.
    void Admit(const TargetShape& shape) override;

    // With the interpreter lock held: sets the error that stopped the load.
    void RestoreError();

protected:
    // With the interpreter lock held: keeps the pending error and stops the load.
    [[noreturn]] void KeepErrorAndStop();
    ReleasedInterpreter& Released() { return *released_; }

    PyObject* imageModule_;

private:
    ReleasedInterpreter* released_ = nullptr;
    PyRef errorType_, errorValue_, errorTraceback_;
};

}  // namespace stratafile
