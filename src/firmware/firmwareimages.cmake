# Refuses, at configure time, a folder of line card images that the program could not
# send: each record's file must exist and its header must name the record's card.
# The program checks the same again when it loads them.

# name, class, model, variant A, variant B: the program's record table, in order.
set(VK620_FIRMWARE_RECORDS
  "rm-vs-compact-10|04|01|06|00"
  "rm-vs-compact-20|04|03|06|01"
  "rm-vs-compact-16-splitter|04|20|06|0b"
  "quante-sid-c-10|04|01|05|00"
  "quante-sid-c-20|04|03|05|01"
  "krone-lsaplus-s2-10|04|01|00|00"
  "krone-lsaplus-hd180-10|04|01|08|00"
  "3m-nc-xd-20|04|03|01|01")

function(_vk620_hex_byte hex index out)
  math(EXPR _pos "${index} * 2")
  string(SUBSTRING "${hex}" ${_pos} 2 _b)
  set(${out} "${_b}" PARENT_SCOPE)
endfunction()

function(vk620_check_firmware_images dir out_files)
  set(_files "")
  foreach(rec IN LISTS VK620_FIRMWARE_RECORDS)
    string(REPLACE "|" ";" fields "${rec}")
    list(GET fields 0 name)
    list(SUBLIST fields 1 4 want)
    set(f "${dir}/${name}.bin")
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "Line card image missing: ${f}")
    endif()
    file(SIZE "${f}" size)
    if(size LESS 33)
      message(FATAL_ERROR "Line card image ${f}: ${size} bytes, too short for a header and an image")
    endif()
    file(READ "${f}" hex LIMIT 32 HEX)
    foreach(i RANGE 0 3)
      _vk620_hex_byte("${hex}" ${i} got)
      list(GET want ${i} expected)
      if(NOT got STREQUAL expected)
        message(FATAL_ERROR "Line card image ${f}: header byte ${i} is ${got}, expected ${expected}")
      endif()
    endforeach()
    _vk620_hex_byte("${hex}" 6 id0)
    _vk620_hex_byte("${hex}" 7 id1)
    if(NOT id0 STREQUAL "25" OR NOT id1 STREQUAL "53")
      message(FATAL_ERROR "Line card image ${f}: boot loader identity is not \"%S\"")
    endif()
    _vk620_hex_byte("${hex}" 12 a0)
    _vk620_hex_byte("${hex}" 13 a1)
    _vk620_hex_byte("${hex}" 14 l0)
    _vk620_hex_byte("${hex}" 15 l1)
    math(EXPR address "0x${a1}${a0}")
    math(EXPR length "0x${l1}${l0}")
    math(EXPR rest "${length} % 16")
    math(EXPR expected_size "32 + ${length}")
    math(EXPR top "${address} + ${length}")
    if(length EQUAL 0 OR NOT rest EQUAL 0)
      message(FATAL_ERROR "Line card image ${f}: image length ${length} is not a positive multiple of 16")
    endif()
    if(NOT size EQUAL expected_size)
      message(FATAL_ERROR "Line card image ${f}: ${size} bytes, the header gives ${expected_size}")
    endif()
    if(top GREATER 65536)
      message(FATAL_ERROR "Line card image ${f}: runs past flash address 0xFFFF")
    endif()
    list(APPEND _files "${f}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_files})
  set(${out_files} "${_files}" PARENT_SCOPE)
endfunction()
