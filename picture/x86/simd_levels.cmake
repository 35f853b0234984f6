# qv_add_simd_kernels(target dir): adds the x86 kernel files of dir to target,
# each with the compiler flags of its instruction-set level and no other:
#   *_mmx.cpp -mmmx, *_mmxext.cpp and *_sse.cpp -mmmx -msse, *_sse2.cpp -mmmx -msse -msse2,
#   *_ssse3.cpp the SSE2 flags and -msse3 -mssse3, *_avx2.cpp those and -mavx -mavx2 with the
#   instructions every AVX2 processor has beside it (-mbmi -mbmi2 -mlzcnt -mfma -mmovbe).
# Files without a level suffix hold plain forms and take no flags. On other
# processors the directory is left out and the tables keep their plain kernels.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(QV_X86_KERNELS ON)
else()
  set(QV_X86_KERNELS OFF)
endif()

function(qv_add_simd_kernels target dir)
  if(NOT QV_X86_KERNELS)
    return()
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(f ${files})
    if(f MATCHES "_mmx\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mmmx")
    elseif(f MATCHES "_(mmxext|sse)\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mmmx;-msse")
    elseif(f MATCHES "_sse2\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mmmx;-msse;-msse2")
    elseif(f MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mmmx;-msse;-msse2;-msse3;-mssse3")
    elseif(f MATCHES "_avx2\\.cpp$")
      set_source_files_properties(
        ${f} PROPERTIES COMPILE_OPTIONS
        "-mmmx;-msse;-msse2;-msse3;-mssse3;-msse4.1;-msse4.2;-mpopcnt;-mavx;-mavx2;-mbmi;-mbmi2;-mlzcnt;-mfma;-mmovbe")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${files})
  target_compile_definitions(${target} PUBLIC QV_X86_KERNELS=1)
endfunction()
