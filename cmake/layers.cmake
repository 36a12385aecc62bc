# The layers in the build: a target never links, directly or through another, what lies above it or the I/O it
# must stay clear of. Checked when the build is configured, so that a wrong target_link_libraries fails at once,
# naming the chain of links that breaks the rule. Targets that are not built (the tests with KORBALIN_TESTS=OFF)
# are skipped.

# The targets reached from `target` through its link libraries, each as "name<-chain".
function(_korbalin_link_closure target out)
  set(seen "")
  set(result "")
  set(queue "${target}")
  set(chain_${target} "${target}")
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(type ${current} TYPE)
      if(property STREQUAL "LINK_LIBRARIES" AND type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(more ${current} ${property})
      if(more)
        list(APPEND links ${more})
      endif()
    endforeach()
    if(aliased)
      list(APPEND links ${aliased})
    endif()
    foreach(link IN LISTS links)
      # A static library's private links reach its users as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^\\$<" OR link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      set(chain_${link} "${chain_${current}} -> ${link}")
      list(APPEND result "${link}=${chain_${link}}")
      list(APPEND queue ${link})
    endforeach()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Fails the configuration when `target` reaches any of the forbidden targets.
function(korbalin_forbid_links target)
  if(NOT TARGET ${target})
    return()
  endif()
  _korbalin_link_closure(${target} reached)
  foreach(entry IN LISTS reached)
    string(FIND "${entry}" "=" split)
    string(SUBSTRING "${entry}" 0 ${split} name)
    math(EXPR split "${split} + 1")
    string(SUBSTRING "${entry}" ${split} -1 chain)
    if(name IN_LIST ARGN)
      message(FATAL_ERROR "layers: ${target} must not link ${name}, but does: ${chain}\n"
                          "See ARCHITECTURE.md for what each layer may use.")
    endif()
  endforeach()
endfunction()

# D-Bus stays in sensors/ and the program; SDL stays in console/.
set(_korbalin_dbus korbalin_sensors korbalin_program SDBusCpp::sdbus-c++)
# ENet stays in net/'s transport and the program.
set(_korbalin_enet korbalin_net PkgConfig::ENET)
set(_korbalin_sdl korbalin_console SDL2::SDL2 SDL2_ttf::SDL2_ttf)
set(_korbalin_above_race korbalin_control korbalin_program korbalin)

korbalin_forbid_links(korbalin_route ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race}
                      korbalin_riding korbalin_display korbalin_pedals korbalin_sensors_core)
korbalin_forbid_links(korbalin_riding ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race}
                      korbalin_display korbalin_pedals)
korbalin_forbid_links(korbalin_sensors_core ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race}
                      korbalin_display korbalin_pedals)
korbalin_forbid_links(korbalin_net_core ${_korbalin_dbus} ${_korbalin_enet} ${_korbalin_sdl} ${_korbalin_above_race}
                      korbalin_display korbalin_pedals korbalin_sensors_core)
korbalin_forbid_links(korbalin_console ${_korbalin_dbus} ${_korbalin_above_race}
                      korbalin_route korbalin_riding korbalin_display korbalin_pedals korbalin_sensors_core)
korbalin_forbid_links(korbalin_ghost ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race}
                      korbalin_display korbalin_pedals korbalin_sensors_core)
korbalin_forbid_links(korbalin_display ${_korbalin_dbus} ${_korbalin_above_race} korbalin_pedals)
korbalin_forbid_links(korbalin_pedals ${_korbalin_dbus} ${_korbalin_above_race} korbalin_display)
korbalin_forbid_links(korbalin_control ${_korbalin_dbus} ${_korbalin_enet} korbalin_program korbalin)
# The kept races: the history knows no other layer, the ride files only the
# history, the trace the riding side, the chart draws on a console.
korbalin_forbid_links(korbalin_history ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race} korbalin_route
                      korbalin_riding korbalin_display korbalin_pedals korbalin_sensors_core korbalin_ridefile
                      korbalin_trace korbalin_chart)
korbalin_forbid_links(korbalin_ridefile ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race} korbalin_riding
                      korbalin_display korbalin_pedals korbalin_sensors_core korbalin_trace korbalin_chart)
korbalin_forbid_links(korbalin_trace ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race} korbalin_display
                      korbalin_pedals korbalin_sensors_core korbalin_chart)
korbalin_forbid_links(korbalin_chart ${_korbalin_dbus} ${_korbalin_above_race} korbalin_pedals korbalin_sensors_core
                      korbalin_trace korbalin_ridefile)
# A workout file is read into plain steps: no race, device or screen.
korbalin_forbid_links(korbalin_workout ${_korbalin_dbus} ${_korbalin_enet} ${_korbalin_sdl} ${_korbalin_above_race}
                      korbalin_riding korbalin_display korbalin_pedals korbalin_sensors_core korbalin_trace
                      korbalin_chart)
foreach(tool korbalin_results_lib korbalin-results)
  korbalin_forbid_links(${tool} ${_korbalin_dbus} ${_korbalin_above_race})
endforeach()
foreach(tool korbalin_gpx_lib korbalin_route_writer korbalin-gpx korbalin-routegen)
  korbalin_forbid_links(${tool} ${_korbalin_dbus} ${_korbalin_sdl} ${_korbalin_above_race})
endforeach()
# The tests of the core, the console and the GPX converter run without D-Bus.
foreach(tests korbalin_tests korbalin_console_tests korbalin_gpx_tests korbalin_history_tests korbalin_trace_tests
              korbalin_ridefile_tests korbalin_net_tests korbalin_workout_tests korbalin_bench)
  korbalin_forbid_links(${tests} ${_korbalin_dbus} ${_korbalin_enet})
endforeach()
