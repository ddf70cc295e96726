# Tests that each AVX2 kernel's object file exports its entry points and
# nothing else: no further global symbol and no weak (mergeable) one, through
# which the linker could mix code built for different instruction sets. Also
# checks that the check catches an object file that breaks the rule, and that
# no VEX (AVX) instruction appears in the engine outside those two objects.
function(corvalline_add_kernel_symbol_tests prefix)
    set(script "${PROJECT_SOURCE_DIR}/tests/engine/CheckKernelSymbols.cmake")

    add_test(NAME ${prefix}.avx2-kernel-symbols
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DOBJECT=$<TARGET_OBJECTS:corvalline_compress_mix_kernel_avx2>"
                -DENTRIES=compressWithAvx2,mixWithAvx2 -P "${script}")
    add_test(NAME ${prefix}.avx2-oversampler-kernel-symbols
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}"
                "-DOBJECT=$<TARGET_OBJECTS:corvalline_oversampler_kernel_avx2>"
                -DENTRIES=upsampleWithAvx2,downsampleWithAvx2 -P "${script}")

    add_library(corvalline-leaky-kernel OBJECT "${PROJECT_SOURCE_DIR}/tests/engine/LeakyKernel.cpp")
    add_test(NAME ${prefix}.avx2-kernel-symbol-check-reports-faults
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DOBJECT=$<TARGET_OBJECTS:corvalline-leaky-kernel>"
                -DENTRIES=compressWithLeaks -P "${script}")
    set_tests_properties(${prefix}.avx2-kernel-symbol-check-reports-faults PROPERTIES
        PASS_REGULAR_EXPRESSION "entry points: [^\n]*strayGlobal.*weak symbols: [^\n]*sharedHelper|entry points: [^\n]*sharedHelper[^\n]*strayGlobal")

    set(engine_code "-DFILES=$<JOIN:$<TARGET_OBJECTS:corvalline_engine>,$<COMMA>>,$<TARGET_FILE:corvalline_kernels>")
    set(vex_script "${PROJECT_SOURCE_DIR}/tests/engine/CheckNoVex.cmake")
    add_test(NAME ${prefix}.no-vex-outside-avx2-kernels
        COMMAND "${CMAKE_COMMAND}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "${engine_code}" "-DALLOWED=Avx2\\.cpp\\.o"
                -P "${vex_script}")
    # With no object allowed, it must name both kernels.
    add_test(NAME ${prefix}.no-vex-check-reports-faults
        COMMAND "${CMAKE_COMMAND}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "${engine_code}" "-DALLOWED=^$" -P "${vex_script}")
    set_tests_properties(${prefix}.no-vex-check-reports-faults PROPERTIES
        PASS_REGULAR_EXPRESSION "CompressAndMixAvx2[^\n]*\n[^\n]*OversamplerKernelAvx2|OversamplerKernelAvx2[^\n]*\n[^\n]*CompressAndMixAvx2")
endfunction()
