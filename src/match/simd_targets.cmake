# The SIMD targets: the one list of them. Each target builds every kernel family once more (the line scan's block
# kernels, the exact search's screen and hit lines) with its compile options over its primitives header, and a run
# takes it where the processor has its CPU features and those of every target before it. Rising order, the
# baseline first (LEVEL Baseline: what every build for the processor has, no CPU check).
#
#   mirelund_simd_target(<name> LEVEL <SimdLevel entry> HEADER <primitives header> [OPTIONS <compile options>...]
#                        [CPU <features of __builtin_cpu_supports>...])
#
# <name> is what MIRELUND_SIMD takes, the tests print and the paths' names end with. Adding a target is its
# primitives header in src/match/ and one line here (doc/ARCHITECTURE.md, "Adding a target").
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  mirelund_simd_target(sse2 LEVEL Baseline HEADER match/simd_sse2.h)
  mirelund_simd_target(avx2 LEVEL Avx2 HEADER match/simd_avx2.h
                       OPTIONS -mavx2 -mpopcnt -mbmi -mbmi2 CPU avx2 popcnt bmi bmi2)
  mirelund_simd_target(avx512 LEVEL Avx512 HEADER match/simd_avx512.h
                       OPTIONS -mavx512f -mavx512bw -mavx512vbmi -mavx512vbmi2 -mavx2 -mpopcnt -mbmi -mbmi2
                       CPU avx512f avx512bw avx512vbmi avx512vbmi2)
else()
  mirelund_simd_target(portable LEVEL Baseline HEADER match/simd_portable.h)
endif()
