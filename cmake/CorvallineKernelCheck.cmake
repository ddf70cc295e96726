# Tests that the AVX2 gain kernel's object file exports its entry point and
# nothing else: no second global symbol and no weak (mergeable) one, through
# which the linker could mix code built for different instruction sets. Also
# checks that the check catches an object file that breaks the rule.
function(corvalline_add_kernel_symbol_tests prefix)
    set(script "${PROJECT_SOURCE_DIR}/tests/engine/CheckKernelSymbols.cmake")

    add_test(NAME ${prefix}.avx2-kernel-symbols
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DOBJECT=$<TARGET_OBJECTS:corvalline_gain_kernel_avx2>"
                -DENTRY=compressWithAvx2 -P "${script}")

    add_library(corvalline-leaky-kernel OBJECT "${PROJECT_SOURCE_DIR}/tests/engine/LeakyKernel.cpp")
    add_test(NAME ${prefix}.avx2-kernel-symbol-check-reports-faults
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DOBJECT=$<TARGET_OBJECTS:corvalline-leaky-kernel>"
                -DENTRY=compressWithLeaks -P "${script}")
    set_tests_properties(${prefix}.avx2-kernel-symbol-check-reports-faults PROPERTIES
        PASS_REGULAR_EXPRESSION "entry point: [^\n]*strayGlobal.*weak symbols: [^\n]*sharedHelper|entry point: [^\n]*sharedHelper[^\n]*strayGlobal")
endfunction()
