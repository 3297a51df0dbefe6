include(${CMAKE_CURRENT_LIST_DIR}/VK620TestHome.cmake)

# vk620_add_test(NAME name LABEL folder SOURCES ... LIBS ... [ENV VAR=VALUE ...] [TIMEOUT s]
#                [SPLIT FUNCTIONS|ROWS] [COST seconds] [LOCK resource])
# One Qt Test executable per component, registered with CTest under its folder label.
# SPLIT registers it once per test function (FUNCTIONS) or once per data row (ROWS),
# as listed by the built program itself, so that the long programs run in parallel
# and a function added later is registered without anyone naming it. COST is the
# expected seconds of one registration: CTest starts the dearest first. LOCK names
# something its registrations share and must not use at the same time (CTest's
# RESOURCE_LOCK).
function(vk620_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;SPLIT;COST;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  # Test helpers shared across folders (tests/simdriver.h).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Tests run on the D2XX path unless they say otherwise (VK620_DRIVER=libftdi in ENV).
  vk620_register_test(NAME ${T_NAME} TARGET ${T_NAME} LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    SPLIT "${T_SPLIT}" COST "${T_COST}" LOCK "${T_LOCK}"
    ENV "QT_QPA_PLATFORM=offscreen" "VK620_DRIVER=d2xx" ${T_ENV})
endfunction()

# vk620_register_test(NAME name TARGET target LABELS ... TIMEOUT s [ARGS ...] [ENV ...]
#                     [SPLIT FUNCTIONS|ROWS] [COST s] [LOCK resource])
# Registers a built test program with CTest: once with ARGS, or split as above (ARGS
# then restrict the split to those functions). Every registration gets a home folder
# of its own (HOME and the XDG folders), so that settings never cross between tests
# running at the same time; a HOME in ENV is replaced by it.
function(vk620_register_test)
  cmake_parse_arguments(R "" "NAME;TARGET;TIMEOUT;SPLIT;COST;LOCK" "LABELS;ARGS;ENV" ${ARGN})
  list(FILTER R_ENV EXCLUDE REGEX "^HOME=")
  # A cross build's programs run under an emulator: asking each for its list at build
  # time would cost more than it saves. They are registered whole there.
  if(CMAKE_CROSSCOMPILING)
    set(R_SPLIT "")
  endif()
  if(NOT R_COST)
    set(R_COST 0)
  endif()
  set(home_root "${CMAKE_BINARY_DIR}/testhome")
  if(NOT R_SPLIT)
    vk620_test_home_env(env "${R_ENV}" "${home_root}/${R_NAME}")
    add_test(NAME ${R_NAME} COMMAND ${R_TARGET} ${R_ARGS})
    set_tests_properties(${R_NAME} PROPERTIES LABELS "${R_LABELS}" TIMEOUT ${R_TIMEOUT}
      COST ${R_COST} RESOURCE_LOCK "${R_LOCK}" ENVIRONMENT "${env}")
    return()
  endif()
  if(NOT R_SPLIT MATCHES "^(FUNCTIONS|ROWS)$")
    message(FATAL_ERROR "vk620_register_test(${R_NAME}): SPLIT is FUNCTIONS or ROWS")
  endif()
  # What the discovery needs, written now; the list itself is made after each link.
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}_discovery")
  set(params "${dir}/params.cmake")
  set(out "${dir}/tests.cmake")
  file(MAKE_DIRECTORY "${dir}")
  file(GENERATE OUTPUT "${params}" CONTENT
"set(D_NAME [==[${R_NAME}]==])
set(D_EXE [==[$<TARGET_FILE:${R_TARGET}>]==])
set(D_SPLIT ${R_SPLIT})
set(D_ONLY [==[${R_ARGS}]==])
set(D_LABELS [==[${R_LABELS}]==])
set(D_TIMEOUT ${R_TIMEOUT})
set(D_COST ${R_COST})
set(D_LOCK [==[${R_LOCK}]==])
set(D_ENV [==[${R_ENV}]==])
set(D_HOME_ROOT [==[${home_root}]==])
set(D_EMULATOR [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
set(D_OUT [==[${out}]==])
")
  # Made again whenever the program is linked again (DEPENDS on an executable target
  # is also a dependency on its file).
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -D PARAMS=${params} -P ${PROJECT_SOURCE_DIR}/cmake/VK620DiscoverTests.cmake
    DEPENDS ${R_TARGET} ${params} ${PROJECT_SOURCE_DIR}/cmake/VK620DiscoverTests.cmake
            ${PROJECT_SOURCE_DIR}/cmake/VK620TestHome.cmake
    COMMENT "Listing the tests of ${R_NAME}" VERBATIM)
  add_custom_target(${R_NAME}_discovery ALL DEPENDS ${out})
  # CTest reads the list when it runs; a program never built registers a failing test.
  set(include "${dir}/include.cmake")
  file(WRITE "${include}"
"if(EXISTS [==[${out}]==])
  include([==[${out}]==])
else()
  add_test([==[${R_NAME}.NOT_BUILT]==] [==[${R_NAME}_was_not_built]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# vk620_add_bench(NAME name SOURCES ... LIBS ...)
function(vk620_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()

# vk620_add_fuzzer(NAME name SOURCES ... LIBS ...)
function(vk620_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_dependencies(vk620_fuzzers ${F_NAME})
endfunction()
