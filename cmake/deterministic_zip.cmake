# Run by cpack once it has made the zip, before it copies it out and writes its
# .sha256: the zip is written again in a fixed order with fixed times
# (deterministic_zip.py), the same from every build of one commit.
execute_process(
  COMMAND ${CPACK_LUMAVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/deterministic_zip.py
          ${CPACK_LUMAVANE_SOURCE_DIR} ${CPACK_PACKAGE_FILES}
  RESULT_VARIABLE lumavane_zip_result)
if(NOT lumavane_zip_result EQUAL 0)
  message(FATAL_ERROR "the zip could not be written in its fixed order: ${lumavane_zip_result}")
endif()
