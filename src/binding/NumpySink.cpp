#include "NumpySink.h"

#include "PixelLimit.h"

namespace stratafile {

namespace {

const char* DtypeName(SampleType sample) {
    switch (sample) {
        case SampleType::Bit: return "bool";
        case SampleType::UInt16: return "uint16";
        case SampleType::Float32: return "float32";
        case SampleType::UInt8: break;
    }
    return "uint8";
}

}  // namespace

bool BufferView::Acquire(PyObject* object, int flags) {
    Release();
    if (PyObject_GetBuffer(object, &view_, flags) < 0) return false;
    held_ = true;
    return true;
}

void BufferView::Release() {
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
}

ImageTarget NumpySink::Create(const TargetShape& shape) {
    ReleasedInterpreter::Held held(Released());
    const TargetFormat& format = shape.format;
    array_ = PyRef::Steal(PyObject_CallMethod(numpy_, "empty", "(kkk)s", static_cast<unsigned long>(shape.height),
                                              static_cast<unsigned long>(shape.width),
                                              static_cast<unsigned long>(format.bands), DtypeName(format.sample)));
    if (!array_) KeepErrorAndStop();
    if (!view_.Acquire(array_.get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) KeepErrorAndStop();
    const uint64_t rowBytes = uint64_t(shape.width) * format.pixelSize;
    if (uint64_t(view_.size()) != rowBytes * shape.height) {
        PyErr_SetString(PyExc_RuntimeError, "numpy.empty gave an array of another size");
        KeepErrorAndStop();
    }
    if (rowBytes == 0 || shape.height == 0) return ImageTarget{shape.width, shape.height, format.pixelSize, {}};
    rows_.resize(shape.height);
    for (uint32_t y = 0; y < shape.height; ++y) rows_[y] = view_.data() + y * rowBytes;
    return ImageTarget{shape.width, shape.height, format.pixelSize, rows_};
}

PyObject* NumpySink::Finish() {
    view_.Release();
    return array_.release();
}

}  // namespace stratafile
