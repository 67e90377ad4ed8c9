# Fails when a checked-in file differs from the one the build made (-DGENERATED, -DCHECKED_IN).
if(NOT EXISTS ${GENERATED})
  message(FATAL_ERROR "${GENERATED} is missing: build first")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${CHECKED_IN}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${CHECKED_IN} differs from what the build made; copy ${GENERATED} over it "
                      "and commit it")
endif()
