# The build step with the window shortcut set to each of a table of texts: accelerators in GTK's
# syntax are carried, anything else fails the step naming the setting.
#   cmake -DEMBED=<gleam_embed> -DCONFIG=<gleamboard.json> -DDIST=<dist> -DSCRIPT=<page_script.js>
#         -DWORK=<scratch folder> -P check_accelerators.cmake
cmake_policy(SET CMP0054 NEW)
file(READ ${CONFIG} text)
get_filename_component(config_dir ${CONFIG} DIRECTORY)
# The scratch configuration lives elsewhere: the tray icon is named by its full path.
string(REPLACE "\"icons/32x32.png\"" "\"${config_dir}/icons/32x32.png\"" text "${text}")
set(carried "<Control><Alt>v" "<Super>F12" "<Primary><Shift>space" "<Ctrl><Mod1>Insert" "F9")
set(refused "Ctrl+Alt+v" "<Control><Alt>" "<Contrl>v" "<Control><Alt>v " "<Control" "")
set(failures "")
foreach(kind carried refused)
  foreach(accelerator IN LISTS ${kind})
    string(REPLACE "\"<Control><Alt>v\"" "\"${accelerator}\"" variant "${text}")
    file(WRITE ${WORK}/gleamboard.json "${variant}")
    execute_process(COMMAND ${EMBED} ${WORK}/gleamboard.json ${DIST} ${WORK}/generated ${SCRIPT}
      RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
    if(kind STREQUAL "carried")
      file(READ ${WORK}/generated/embedded_config.cpp generated)
      string(FIND "${generated}" "toggle_window = std::string(\"${accelerator}\"," at)
      if(NOT status EQUAL 0 OR at EQUAL -1)
        list(APPEND failures "'${accelerator}' was not carried: ${said}")
      endif()
    elseif(status EQUAL 0 OR NOT said MATCHES "shortcuts\\.toggle_window")
      list(APPEND failures "'${accelerator}' was not refused: ${said}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
