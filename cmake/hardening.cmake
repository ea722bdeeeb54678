# The hardening flags that Debian builds its own packages with: stack
# protector, _FORTIFY_SOURCE, format checks, full RELRO and bind-now. Taken
# from dpkg-buildflags where it is there (with hardening=+all unless
# DEB_BUILD_MAINT_OPTIONS says otherwise), so that they follow the
# distribution; elsewhere the same set by hand. The optimisation, debug and
# path-map flags of dpkg-buildflags are left to the build type.
#
# Not in sanitizer and fuzz builds, whose instrumentation these flags would
# only get in the way of; _FORTIFY_SOURCE only where the build optimises,
# since glibc warns about it otherwise.
option(VMTARQ_HARDENING "Build with the distribution's hardening flags" ON)
if(NOT VMTARQ_HARDENING OR VMTARQ_SANITIZE OR VMTARQ_FUZZ)
  return()
endif()

find_program(VMTARQ_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(VMTARQ_DPKG_BUILDFLAGS)

function(vmtarq_buildflags kind out)
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  else()
    set(options "hardening=+all")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}"
            ${VMTARQ_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(VMTARQ_DPKG_BUILDFLAGS)
  vmtarq_buildflags(CXXFLAGS compile_flags)
  vmtarq_buildflags(CPPFLAGS preprocessor_flags)
  vmtarq_buildflags(LDFLAGS link_flags)
else()
  set(compile_flags -fstack-protector-strong -Wformat -Werror=format-security)
  set(preprocessor_flags -D_FORTIFY_SOURCE=2)
  set(link_flags -Wl,-z,relro -Wl,-z,now)
endif()

set(fortify ${preprocessor_flags})
list(FILTER fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER preprocessor_flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
add_compile_options(${compile_flags} ${preprocessor_flags})
foreach(flag IN LISTS fortify)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
add_link_options(${link_flags})
message(STATUS "Hardening: ${compile_flags} ${preprocessor_flags} ${fortify} ${link_flags}")
