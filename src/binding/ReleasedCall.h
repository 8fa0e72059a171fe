#pragma once
// The lock rule, in one place. A core call runs with the interpreter lock
// released, and a document's lock is only ever taken inside such a stretch:
// a sink takes the interpreter lock back while the document's lock is held,
// so a thread that held the interpreter lock while it waited for the
// document's could deadlock. DocumentLock asks for the released stretch, so
// the wrong order cannot be written by accident.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <mutex>
#include <optional>

#include "Document.h"
#include "InterpreterLock.h"
#include "Status.h"

namespace stratafile {

// Holds a document's lock for its lifetime.
class DocumentLock {
public:
    DocumentLock(Document& document, const ReleasedInterpreter&) : guard_(document.lock) {}
    DocumentLock(const DocumentLock&) = delete;
    DocumentLock& operator=(const DocumentLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

// Runs `body(released)` with the interpreter lock released and turns what it
// raises into a status value, as Capture does; `released` is what `body`
// takes a DocumentLock with, where it needs the document's stream.
template <typename Body>
std::optional<PSDReaderException> RunReleased(const char* method, Body&& body) {
    ReleasedInterpreter released;
    return Capture(method, [&] { body(released); });
}

}  // namespace stratafile
