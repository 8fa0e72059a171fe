#pragma once
// Releasing the interpreter lock for a stretch of C++ work, and taking it
// back briefly inside that stretch. How a document's lock fits in is in
// ReleasedCall.h.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace stratafile {

class ReleasedInterpreter {
public:
    ReleasedInterpreter() : state_(PyEval_SaveThread()) {}
    ~ReleasedInterpreter() { PyEval_RestoreThread(state_); }
    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

    // Holds the interpreter lock for its lifetime, inside the released stretch.
    class Held {
    public:
        explicit Held(ReleasedInterpreter& owner) : owner_(owner) { PyEval_RestoreThread(owner_.state_); }
        ~Held() { owner_.state_ = PyEval_SaveThread(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ReleasedInterpreter& owner_;
    };

private:
    PyThreadState* state_;
};

}  // namespace stratafile
