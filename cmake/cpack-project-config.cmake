# Read by cpack before it packs: the archive writer takes its times from SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TOUCHPATCH_SOURCE_DATE_EPOCH})
endif()
