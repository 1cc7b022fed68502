# Assembles the distribution tree (see dist/CMakeLists.txt). Inputs:
# ZEL_SOURCE_DIR, ZEL_DIST_DIR, and ZEL_svrbin / ZEL_cgibin / ZEL_tools as
# "|"-separated lists of built files.
# Only the three folders of the tree: ZEL_DIST_DIR may be the build folder of
# dist/ itself, with CMake's own files in it.
file(REMOVE_RECURSE ${ZEL_DIST_DIR}/glenthome ${ZEL_DIST_DIR}/sqlscript ${ZEL_DIST_DIR}/tools)
set(home ${ZEL_DIST_DIR}/glenthome)
foreach(d cgibin cgisrc conf data doc log svrbin)
  file(MAKE_DIRECTORY ${home}/${d})
endforeach()
file(MAKE_DIRECTORY ${ZEL_DIST_DIR}/sqlscript ${ZEL_DIST_DIR}/tools)

macro(copy_list list dest)
  string(REPLACE "|" ";" _items "${list}")
  foreach(f ${_items})
    # A missing file fails the copy, and so the distribution.
    file(COPY ${f} DESTINATION ${dest} USE_SOURCE_PERMISSIONS)
  endforeach()
endmacro()

copy_list("${ZEL_svrbin}" ${home}/svrbin)
copy_list("${ZEL_cgibin}" ${home}/cgibin)
copy_list("${ZEL_tools}" ${ZEL_DIST_DIR}/tools)

# svrbin: the unit file template of the service.
file(COPY ${ZEL_SOURCE_DIR}/service/zelServer.service.in DESTINATION ${home}/svrbin)
# svrbin: the log rotation template that setup installs where logrotate is.
file(COPY ${ZEL_SOURCE_DIR}/dist/zelServer.logrotate.in DESTINATION ${home}/svrbin)
# cgibin: the function table beside the gateway.
file(COPY ${ZEL_SOURCE_DIR}/site/cgi-bin/zelCgiConf.txt DESTINATION ${home}/cgibin)
# cgisrc: the static files of the sample site (start page, script, images)
# and its web server configuration template.
file(GLOB _site ${ZEL_SOURCE_DIR}/site/htdocs/*)
foreach(f ${_site})
  file(COPY ${f} DESTINATION ${home}/cgisrc)
endforeach()
file(COPY ${ZEL_SOURCE_DIR}/site/lighttpd.conf.in DESTINATION ${home}/cgisrc)
# doc: the project's documents.
foreach(f README.md ARCHITECTURE.md)
  file(COPY ${ZEL_SOURCE_DIR}/${f} DESTINATION ${home}/doc)
endforeach()
# sqlscript: every script but the one setup writes.
file(GLOB _sql ${ZEL_SOURCE_DIR}/sqlscript/*.txt)
foreach(f ${_sql})
  if(NOT f MATCHES "sql_rpc2\\.txt$")
    file(COPY ${f} DESTINATION ${ZEL_DIST_DIR}/sqlscript)
  endif()
endforeach()
message(STATUS "distribution: ${ZEL_DIST_DIR}")
