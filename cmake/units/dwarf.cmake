# DWARF services: source lines and inlining frames, subprogram entries, stack
# variables, function parameters and parameter types read from signatures.
qelt_unit(qelt_dwarf SOURCES
  src/binary/dwarf.cc
  src/binary/dwarf_sanity.cc
  src/binary/stack_vars.cc
  src/binary/params.cc
  src/binary/signature_types.cc
  DEPS qelt_binary)

if(QELT_TESTS)
  set(dw_src tests/fixtures/dwarf)
  # Stable paths in the debug information, whatever the checkout's location.
  set(dw_map -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=/qelt-src)

  # One C source through both compilers, DWARF 4 and 5, compressed debug
  # sections, one section per function, objects and executables.
  foreach(v IN ITEMS
      "clang;dw_clang4.o;-c;-gdwarf-4"
      "clang;dw_clang5.o;-c;-gdwarf-5"
      "clang;dw_clang_zlib.o;-c;-gdwarf-5;-gz=zlib"
      "clang;dw_clang_zstd.o;-c;-gdwarf-5;-gz=zstd"
      "clang;dw_clang_fs.o;-c;-gdwarf-5;-ffunction-sections"
      "clang;dw_clang4_fs.o;-c;-gdwarf-4;-ffunction-sections"
      "clang;dw_clang_exe;-gdwarf-5"
      "gcc;dw_gcc4.o;-c;-gdwarf-4"
      "gcc;dw_gcc5.o;-c;-gdwarf-5"
      "gcc;dw_gcc_zlib.o;-c;-gdwarf-5;-gz=zlib"
      "gcc;dw_gcc_fs.o;-c;-gdwarf-5;-ffunction-sections"
      "gcc;dw_gcc_exe;-gdwarf-4")
    list(POP_FRONT v cc out)
    qelt_cc_fixture(${out} SRC ${dw_src}/dw_vars.c COMPILER ${cc}
      FLAGS -O0 -g ${dw_map} ${v})
  endforeach()

  # A nested function's subprogram, one section per function.
  qelt_cc_fixture(dw_nested_fs.o SRC ${dw_src}/dw_nested.c COMPILER gcc
    FLAGS -O0 -g -c -ffunction-sections ${dw_map})

  # Parameters: registers given by DWARF (-O1) and stack locations that leave
  # them to the argument-register pass (-O0), for System V and Windows x64.
  foreach(v IN ITEMS
      "clang;dw_params_clang1.o;-O1;-g"
      "clang;dw_params_clang0.o;-O0;-g"
      "clang;dw_params_win1.o;--target=x86_64-windows-gnu;-O1;-g"
      "clang;dw_params_win0.o;--target=x86_64-windows-gnu;-O0;-g"
      "clang;dw_params_nodebug.o;-O1"
      "gcc;dw_params_gcc1.o;-O1;-g")
    list(POP_FRONT v cc out)
    qelt_cc_fixture(${out} SRC ${dw_src}/dw_params.cc COMPILER ${cc}
      FLAGS -c ${dw_map} ${v})
  endforeach()

  # Hand-made DWARF: frame bases and walks compilers never emit, and corrupt
  # entries (a cyclic typedef chain, cut and overlong LEB128 numbers, offsets
  # that overflow, references past the unit, a unit longer than its section, a
  # unit without DIEs that the address ranges point at, a DWARF 5 unit whose
  # string offsets do not parse, a line table header naming an unknown form).
  qelt_asm_fixture(dw_hand.o SRC ${dw_src}/dw_hand.s FLAGS -dwarf-version=4)
  qelt_asm_fixture(dw_broken.o SRC ${dw_src}/dw_broken.s FLAGS -dwarf-version=4)
  qelt_asm_fixture(dw_badabbrev.o SRC ${dw_src}/dw_badabbrev.s)
  qelt_asm_fixture(dw_stroff.o SRC ${dw_src}/dw_stroff.s)
  qelt_asm_fixture(dw_lineform.o SRC ${dw_src}/dw_lineform.s)

  qelt_gtest(dwarf_signature_test SOURCES tests/dwarf/signature_types_test.cc DEPS qelt_dwarf)
  qelt_gtest(dwarf_test SOURCES tests/dwarf/dwarf_test.cc DEPS qelt_dwarf)
  qelt_gtest(dwarf_threads_test SOURCES tests/dwarf/threads_test.cc DEPS qelt_dwarf
    LABELS tsan)
  qelt_fuzzer(dwarf_fuzzer SOURCES tests/dwarf/dwarf_fuzzer.cc DEPS qelt_dwarf)
endif()
