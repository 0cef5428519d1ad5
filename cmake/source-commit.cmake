# TOUCHPATCH_COMMIT: the commit that the source was checked out at, with "-dirty" when tracked
# files differed from it at configure time; "unknown" outside a git work tree. A new commit or
# checkout configures the build again.
find_program(TOUCHPATCH_GIT git)
set(TOUCHPATCH_COMMIT unknown)
if(TOUCHPATCH_GIT)
    execute_process(COMMAND ${TOUCHPATCH_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse HEAD
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed)
        set(TOUCHPATCH_COMMIT ${head})
        execute_process(
            COMMAND ${TOUCHPATCH_GIT} -C ${CMAKE_SOURCE_DIR} status --porcelain --untracked-files=no
            OUTPUT_VARIABLE changes ERROR_QUIET)
        if(changes)
            string(APPEND TOUCHPATCH_COMMIT -dirty)
        endif()
        execute_process(COMMAND ${TOUCHPATCH_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse --absolute-git-dir
            OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        foreach(file HEAD logs/HEAD)
            if(EXISTS ${git_dir}/${file})
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/${file})
            endif()
        endforeach()
    endif()
endif()

# SOURCE_DATE_EPOCH for every time that goes into a release file (archive entries, the signing
# time): the builder's, or else the commit's, so that two builds of one commit agree.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(TOUCHPATCH_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(NOT TOUCHPATCH_COMMIT STREQUAL unknown)
    execute_process(COMMAND ${TOUCHPATCH_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct HEAD
        OUTPUT_VARIABLE TOUCHPATCH_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
    string(TIMESTAMP TOUCHPATCH_SOURCE_DATE_EPOCH "%s" UTC)
    message(WARNING "neither git nor SOURCE_DATE_EPOCH: the release files carry today's date")
endif()
