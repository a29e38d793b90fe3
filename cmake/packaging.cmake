# The documents installed with the module, and the packages CPack makes of the installed files:
# lwo-weight-<version>-windows-x64.zip and lwo-weight-<version>-linux-x64.tar.gz.

# The install note is the README's part for users, between its two markers, without the picture;
# text files get Windows line ends in the Windows package.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
if(NOT readme MATCHES "<!-- install note -->\n(.*)<!-- end of install note -->")
  message(FATAL_ERROR "README.md lacks the install note markers")
endif()
string(REGEX REPLACE "!\\[[^\n]*\\]\\([^\n]*\\)\n" "" install_note "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "\n" install_note "${install_note}")
set(install_note "${LWO_PRODUCT_NAME} ${PROJECT_VERSION}\n\n${install_note}")
if(WIN32)
  set(newlines WIN32)
else()
  set(newlines UNIX)
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/README.txt CONTENT "${install_note}" @ONLY
     NEWLINE_STYLE ${newlines})
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt @ONLY
               NEWLINE_STYLE ${newlines})
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt
        DESTINATION ${LWO_DOC_DESTINATION})

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(processor x64)
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(system windows)
else()
  set(CPACK_GENERATOR TGZ)
  set(system linux)
endif()
set(CPACK_PACKAGE_NAME lwo-weight)
set(CPACK_PACKAGE_VENDOR "${LWO_AUTHORS}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${LWO_PRODUCT_NAME}: ${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(LWO_PACKAGE_NAME lwo-weight-${PROJECT_VERSION}-${system}-${processor})
set(CPACK_PACKAGE_FILE_NAME ${LWO_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)  # a build with debug information packages without it
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
