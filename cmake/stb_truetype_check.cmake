# The font checks (text_rendering/font_check*.cpp) copy stb_truetype's
# readers and its raster walk, edge sort included, step for step: their
# verdicts are only as good as that copy. So the build looks at the header
# it compiles: its version line, and a checksum of each function and macro
# the checks copy (whitespace runs read as one space), against the
# stb_truetype they were written from.
#
#   tr_check_stb_truetype(HEADER)      in CMakeLists.txt: a header that
#       differs stops the configuration, unless TR_UNCHECKED_STB is on
#   cmake -DHEADER=FILE [-DTR_UNCHECKED_STB=ON] -P cmake/stb_truetype_check.cmake
#       the same check alone
#   cmake -DHEADER=FILE -DPRINT=ON -P cmake/stb_truetype_check.cmake
#       prints the table below for FILE: for a new stb_truetype, once the
#       checks are brought in line with it
#
# Debian 12's, 13's and 14's libstb-dev (git20220908, git20241109 and
# git20250907) give the same table: they differ only in stbtt_GetGlyphSDF,
# which nothing here calls.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.20) # the project's policies when run alone
endif()

set(TR_STB_TRUETYPE_VERSION 1.26)
set(tr_stb_version_line "// stb_truetype.h - v1.26 - public domain")

# What the checks copy, in the header's order; the last definition of a name
# counts (rasteriser version 2's, where version 1 has one too). Each: the
# name (a macro's after "macro:"), and the first 16 digits of its SHA-256.
set(tr_stb_items
    stbtt__buf_get8=77a9cec7766e59b9
    stbtt__buf_peek8=6f63c09ab3651748
    stbtt__buf_seek=5102d0eff543fdcc
    stbtt__buf_skip=3fece04cfd1b3465
    stbtt__buf_get=b0282b28133882fc
    stbtt__new_buf=60b7aad4b3a8e377
    stbtt__buf_range=bf0486916888c98d
    stbtt__cff_get_index=3f62bf42293cb3e7
    stbtt__cff_int=b78ea4898d16928e
    stbtt__cff_skip_operand=3abd0429750ffe22
    stbtt__dict_get=a61d08858a78c859
    stbtt__dict_get_ints=17b6c99ff9e787d8
    stbtt__cff_index_count=3e7182eded76cf36
    stbtt__cff_index_get=c6275492db53b045
    macro:ttBYTE=020f3e70906a0e96
    macro:ttCHAR=2ac4af9cd41403ae
    ttUSHORT=55314dd8f671b7fc
    ttSHORT=07ec6479f333c0b4
    ttULONG=9cb5a1f5129b359a
    ttLONG=3918af96e66c9a2d
    macro:stbtt_tag4=c0b28fb3f9600b87
    macro:stbtt_tag=b771e37759f35bbd
    stbtt__isfont=8b0d79de772c5e31
    stbtt__find_table=7fe6d42cd84ed042
    stbtt_GetFontOffsetForIndex_internal=84fb3ae763839111
    stbtt__get_subrs=443dca4693a3a17a
    stbtt_InitFont_internal=57731aa7f7cda15f
    stbtt_FindGlyphIndex=519dbdc3b52d3031
    stbtt_setvertex=81666eff3dfbee07
    stbtt__GetGlyfOffset=98b87bb7e8b09d1f
    stbtt_GetGlyphBox=fed553fd664ba5dd
    stbtt__close_shape=cecc988972c012c2
    stbtt__GetGlyphShapeTT=64057458186466a0
    stbtt__track_vertex=cd2ac62150b89a99
    stbtt__csctx_v=76a9b5de6efd9422
    stbtt__csctx_close_shape=851b78fc4dc28dd6
    stbtt__csctx_rmove_to=c56bb72622ae9aee
    stbtt__csctx_rline_to=79016a70ca6d1407
    stbtt__csctx_rccurve_to=c5962b905d3f08c7
    stbtt__get_subr=467a34c3c4a9bd1d
    stbtt__cid_get_glyph_subrs=35ee113692e3089a
    stbtt__run_charstring=2cc162ac9507cc9c
    stbtt__GetGlyphShapeT2=9694dec8bbc72020
    stbtt__GetGlyphInfoT2=757238167394bde0
    stbtt_GetGlyphShape=62b0280ff57fdaec
    stbtt_GetGlyphHMetrics=37a067e0601422b2
    stbtt_GetGlyphBitmapBoxSubpixel=23578c5ae6075b68
    stbtt__hheap_alloc=48d36ec655ae50de
    stbtt__hheap_free=a59c151e09ee0da6
    stbtt__hheap_cleanup=19fc2be7e9408107
    stbtt__new_active=6de1808f1b3ee298
    stbtt__rasterize_sorted_edges=7920867d37732f0f
    stbtt__handle_clipped_edge=3b45d33686950f2d
    stbtt__fill_active_edges_new=6c71855f00bd6399
    macro:STBTT__COMPARE=33d05744137bcdce
    stbtt__sort_edges_ins_sort=a8b059a3322cade3
    stbtt__sort_edges_quicksort=c069592838af6c77
    stbtt__sort_edges=7b93148671327bef
    stbtt__rasterize=695b86ac5571b6b1
    stbtt__add_point=980b17fdfab1c088
    stbtt__tesselate_curve=982d69226b719ea7
    stbtt__tesselate_cubic=a594d0a8ef22380d
    stbtt_FlattenCurves=72e2c61b2eba5042
    stbtt_Rasterize=9ff64ec048e95e43
    stbtt_MakeGlyphBitmapSubpixel=b99441634e51d451
    stbtt_GetFontOffsetForIndex=6a0180bf7c855317
    stbtt_InitFont=6feae49671dc4517
)

# The definition of name (a function's whole body, or a macro's line) in the
# implementation part of text, whitespace runs made one space; empty when
# there is none.
function(tr_stb_item text name out)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${text}" "\n#ifdef STB_TRUETYPE_IMPLEMENTATION" impl REVERSE)
  if(impl LESS 0)
    return()
  endif()
  string(SUBSTRING "${text}" ${impl} -1 rest)
  if(name MATCHES "^macro:(.*)")
    set(pattern "\n#define ${CMAKE_MATCH_1}[ (]")
  else()
    set(pattern "\n(static|STBTT_DEF)[^\n(]*[ *]${name}\\(")
  endif()
  set(found -1)
  set(base 0)
  while(TRUE)
    string(REGEX MATCH "${pattern}" match "${rest}")
    if(match STREQUAL "")
      break()
    endif()
    string(FIND "${rest}" "${match}" at)
    math(EXPR found "${base} + ${at} + 1")
    string(LENGTH "${match}" n)
    math(EXPR skip "${at} + ${n}")
    math(EXPR base "${base} + ${skip}")
    string(SUBSTRING "${rest}" ${skip} -1 rest)
  endwhile()
  if(found LESS 0)
    return()
  endif()
  math(EXPR found "${impl} + ${found}")
  string(SUBSTRING "${text}" ${found} -1 item)
  string(FIND "${item}" "\n" eol)
  string(SUBSTRING "${item}" 0 ${eol} line)
  if(NOT name MATCHES "^macro:" AND NOT line MATCHES "}[ \t]*$")
    string(FIND "${item}" "{" open)
    string(SUBSTRING "${item}" 0 ${open} head)
    if(open LESS 0 OR head MATCHES ";")
      return() # a declaration, not the definition
    endif()
    string(FIND "${item}" "\n}" eol)
    if(eol LESS 0)
      return()
    endif()
    math(EXPR eol "${eol} + 2")
  endif()
  string(SUBSTRING "${item}" 0 ${eol} item)
  string(REGEX REPLACE "[ \t\r\n]+" " " item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

# Sets differ to the items of header that are missing or changed, and
# version to its first line; with print, prints the table for header.
function(tr_stb_compare header version differ print)
  file(READ "${header}" text)
  string(FIND "${text}" "\n" eol)
  string(SUBSTRING "${text}" 0 ${eol} first)
  set(${version} "${first}" PARENT_SCOPE)
  set(changed "")
  foreach(entry IN LISTS tr_stb_items)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    string(REGEX REPLACE ".*=" "" want "${entry}")
    tr_stb_item("${text}" "${name}" item)
    if(item STREQUAL "")
      set(got missing)
    else()
      string(SHA256 got "${item}")
      string(SUBSTRING "${got}" 0 16 got)
    endif()
    if(print)
      message("    ${name}=${got}")
    endif()
    if(NOT got STREQUAL want)
      list(APPEND changed "${name}")
    endif()
  endforeach()
  set(${differ} "${changed}" PARENT_SCOPE)
endfunction()

function(tr_check_stb_truetype header)
  tr_stb_compare("${header}" version differ FALSE)
  if(version STREQUAL tr_stb_version_line AND differ STREQUAL "")
    return()
  endif()
  set(why "")
  if(NOT version STREQUAL tr_stb_version_line)
    set(why "its version line is \"${version}\"")
  endif()
  list(LENGTH differ n)
  if(n GREATER 0)
    if(why)
      string(APPEND why ", and ")
    endif()
    list(TRANSFORM differ REPLACE "^macro:" "")
    list(JOIN differ ", " names)
    if(n EQUAL 1)
      string(APPEND why "its ${names} differs from v${TR_STB_TRUETYPE_VERSION}'s")
    else()
      string(APPEND why "its ${names} differ from v${TR_STB_TRUETYPE_VERSION}'s")
    endif()
  endif()
  set(what "${header} is not the stb_truetype that the font checks mirror: they copy stb_truetype v${TR_STB_TRUETYPE_VERSION}'s readers and edge sort step for step (text_rendering/font_check*.cpp), and ${why}.")
  if(TR_UNCHECKED_STB)
    message(WARNING "${what} Built anyway (TR_UNCHECKED_STB): the font checks are unproven for this stb_truetype, and a font they pass may make it read outside the file or work without bound.")
  else()
    message(FATAL_ERROR "${what} Install stb_truetype v${TR_STB_TRUETYPE_VERSION} (Debian's libstb-dev), or configure with -DTR_UNCHECKED_STB=ON to build anyway, the font checks then unproven.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT HEADER)
    message(FATAL_ERROR "usage: cmake -DHEADER=FILE [-DTR_UNCHECKED_STB=ON] [-DPRINT=ON] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(PRINT)
    tr_stb_compare("${HEADER}" version differ TRUE)
    message("version line: ${version}")
  else()
    tr_check_stb_truetype("${HEADER}")
  endif()
endif()
