# SPDX-License-Identifier: MIT
# Fails unless the 32-bit x86 code of MODULE is safe on a stack aligned to 4 bytes,
# which is all that 32-bit Windows promises a callee: no instruction that needs its
# memory operand aligned (movaps, movdqa, a legacy SSE operation with a memory
# operand) addresses the stack through %esp or %ebp, unless its function first
# aligns %esp itself (and $-16 or $-32). The unaligned moves (movups, movdqu and
# the VEX forms but vmovdqa/vmovaps, which need no alignment) are fine.
#
# Usage: cmake -DMODULE=path -DOBJDUMP=objdump -P check_stack_alignment.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")

# Moves and element operations that take any address; everything else with an
# %xmm or %ymm register and a memory operand on the stack is suspect.
set(unaligned_ok "^(movups|movupd|movdqu|lddqu|movd|movq|movss|movsd|movlps|movhps|movlpd|movhpd|pinsr[bwdq]|pextr[bwdq]|movnti|cvtsi2s[sd]|cvtss2sd|cvtsd2ss|ucomis[sd]|comis[sd])$")
set(vex_aligned "^(vmovdqa|vmovdqa32|vmovdqa64|vmovaps|vmovapd|vmovntdq|vmovntdqa|vmovntps|vmovntpd)$")

set(function "")
set(realigns FALSE)
set(suspects "")
set(bad "")
set(vector_functions 0)
macro(close_function)
  if(suspects AND NOT realigns)
    string(APPEND bad "${suspects}")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
    close_function()
    set(function "${CMAKE_MATCH_1}")
    set(realigns FALSE)
    set(suspects "")
    continue()
  endif()
  if(NOT line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+) +(.*)$")
    continue()
  endif()
  set(op "${CMAKE_MATCH_1}")
  set(args "${CMAKE_MATCH_2}")
  if(op STREQUAL "and" AND args MATCHES "^\\$0xffffff[ef]0,%esp")
    set(realigns TRUE)
  endif()
  if(NOT args MATCHES "%[xy]mm" OR NOT args MATCHES "\\(%e[sb]p")
    continue()
  endif()
  if(op MATCHES "^v")
    if(NOT op MATCHES "${vex_aligned}")
      continue()
    endif()
  elseif(op MATCHES "${unaligned_ok}")
    continue()
  endif()
  string(APPEND suspects "\n  ${function}: ${op} ${args}")
endforeach()
close_function()
if(bad)
  message(FATAL_ERROR "aligned access to a stack that is not aligned:${bad}")
endif()
message(STATUS "${MODULE}: no aligned access to an unaligned stack")
