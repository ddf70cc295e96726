# cmake -DROOT=<project> (-DDIRS=<dir>[,...] | -DFILES=<file>[,...]) -DALLOWED=<regex> -P CheckVectorsOneWay.cmake
# Fails if a C or C++ file under the DIRS (or one of the FILES), other than
# those whose path relative to ROOT matches ALLOWED, spells vector code
# without xsimd: x86 or NEON intrinsics and register types, or GCC vector
# types. Vectors are written as xsimd batches; what xsimd lacks lives in the
# one header that ALLOWED names. The MXCSR accessors (_mm_getcsr,
# _mm_setcsr) set the rounding of scalar code too and are not vector code.
set(patterns
    "_mm(256|512)?_[a-z0-9_]+"                              # x86 intrinsics
    "__m(64|128|256|512)[a-z]*"                             # x86 register types
    "(float|u?int|poly)(8|16|32|64)x[0-9]+(x[0-9]+)?_t"     # NEON register types
    "[^A-Za-z0-9_]v[a-z0-9_]*_[fsup](8|16|32|64)[^A-Za-z0-9]" # NEON intrinsics
    "vector_size"
    "ext_vector_type"
    "__builtin_shufflevector"
    "__builtin_ia32_[a-z0-9_]+")

if(DEFINED FILES)
    string(REPLACE "," ";" files "${FILES}")
else()
    string(REPLACE "," ";" dirs "${DIRS}")
    set(files)

    foreach(dir IN LISTS dirs)
        file(GLOB_RECURSE found "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.cpp"
                                "${ROOT}/${dir}/*.c" "${ROOT}/${dir}/*.inl")
        list(APPEND files ${found})
    endforeach()
endif()

list(LENGTH files count)

if(count EQUAL 0)
    message(FATAL_ERROR "no source files found to check")
endif()

set(faults)

foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${ROOT}" "${file}")

    if(relative MATCHES "${ALLOWED}")
        continue()
    endif()

    file(READ "${file}" code)
    string(REGEX REPLACE "_mm_[gs]etcsr" "" code "${code}")

    foreach(pattern IN LISTS patterns)
        string(REGEX MATCH "${pattern}" found "${code}")

        if(found)
            string(STRIP "${found}" found)
            list(APPEND faults "${relative}: ${found}")
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " listing)
    message(FATAL_ERROR "vector code outside xsimd and its one helper header:\n  ${listing}")
endif()

message(STATUS "${count} files checked: vectors are written one way")
