# Installs the built application into a fresh prefix and checks what the desktop
# needs to offer it for PDFs. Run by ctest: cmake -DBUILD_DIR=... -DPREFIX=... -P this.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(id org.tavopdf.TavoPDF)
foreach(path bin/tavopdf lib/tavopdf/libtavocore.so lib/tavopdf/libpdfium.so
        share/applications/${id}.desktop share/icons/hicolor/scalable/apps/${id}.svg
        share/metainfo/${id}.metainfo.xml)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The entry opens PDFs (and Pages documents, converted) with the installed program, given the files.
file(STRINGS "${PREFIX}/share/applications/${id}.desktop" entry)
foreach(line "MimeType=application/pdf;application/vnd.apple.pages;application/x-iwork-pages-sffpages;" "Exec=${PREFIX}/bin/tavopdf %F" "Icon=${id}")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\"")
  endif()
endforeach()
execute_process(COMMAND desktop-file-validate "${PREFIX}/share/applications/${id}.desktop"
                RESULT_VARIABLE invalid)
execute_process(COMMAND appstreamcli validate --no-net "${PREFIX}/share/metainfo/${id}.metainfo.xml"
                RESULT_VARIABLE invalidMetadata OUTPUT_QUIET)
if(invalid OR invalidMetadata)
  message(FATAL_ERROR "the desktop entry or the AppStream metadata does not validate")
endif()

file(STRINGS "${PREFIX}/share/applications/mimeinfo.cache" index)
if(NOT "application/pdf=${id}.desktop;" IN_LIST index)
  message(FATAL_ERROR "the applications folder's index does not offer TavoPDF for PDFs")
endif()

# The program finds its own libraries where they were installed.
execute_process(COMMAND ldd "${PREFIX}/bin/tavopdf" OUTPUT_VARIABLE linked)
if(linked MATCHES "not found" OR NOT linked MATCHES "${PREFIX}/bin/../lib/tavopdf/libtavocore.so")
  message(FATAL_ERROR "the installed program does not find its libraries:\n${linked}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
