// The op record through which the processing context runs a kernel, and the static descriptor of one
// call site.
//
// A kernel reads only the op's count word, its constant and its operand pointers. Operand 0 is the
// output wherever a kernel has a single output. Each call site that queues a kernel may keep its own
// descriptor; the kernel library provides one shared descriptor per kernel (ZepraKernels.h).
#pragma once

#include <cstdint>

namespace qor {

struct CZEPRAOp;

using CZEPRAKernel = void (*)(CZEPRAOp* op);

struct CZEPRAOpDesc {
    CZEPRAKernel kernel;
    uint32_t operandCount; // 1 to 5
    uint32_t writtenMask;  // bit i set when the kernel writes operand i
    const char* name;      // "ZEPRA_" and the kernel's name
};

struct CZEPRAOp {
    static constexpr int kMaxOperands = 5;

    const CZEPRAOpDesc* desc = nullptr;
    // Samples to process for most kernels; the crossfade set-up reads it as the fade length.
    int32_t count = 0;
    double constant = 0.0;
    int32_t slot[kMaxOperands] = {-1, -1, -1, -1, -1};
    // The slot's buffer plus the reference's byte offset, resolved when the op is built.
    void* operand[kMaxOperands] = {};
    // The op pool's chain.
    CZEPRAOp* next = nullptr;
};

} // namespace qor
