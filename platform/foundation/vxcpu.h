// What the processor offers to kernels that choose their code at run time: a kernel compiled for
// an instruction set (with __attribute__((target(...)))) runs only when the processor has it, and
// a portable version of the same computation runs otherwise.
#ifndef PLIA_FOUNDATION_VXCPU_H
#define PLIA_FOUNDATION_VXCPU_H

// True when the processor executes AVX2 and FMA instructions; false on other architectures.
// Asked once; safe to call from several threads at once.
inline bool vfCpuHasAvx2Fma() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
#else
  return false;
#endif
}

#endif  // PLIA_FOUNDATION_VXCPU_H
