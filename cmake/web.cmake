# The web page: the procedure and the HID link compiled to WebAssembly over WebHID, with the page's
# static files, in site/; and the demonstration beside them: the simulated controller behind a
# WebHID face, loaded only when the page is asked for it. Debian's emscripten; its optimiser runs
# on Node and needs Debian's acorn, which Node looks for only where NODE_PATH says.
set(TOUCHPATCH_SITE ${CMAKE_BINARY_DIR}/site)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_EXECUTABLE_SUFFIX .js)

# No eval of any kind, so that the page's Content-Security-Policy can forbid it; the modules are
# factories, for the page and for Node alike.
set(TOUCHPATCH_WASM_LINK_OPTIONS -sMODULARIZE -sENVIRONMENT=web,node -sDYNAMIC_EXECUTION=0
    -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString,HEAPU8 -sINITIAL_MEMORY=4194304
    -sTOTAL_STACK=262144)

add_executable(touchpatch-web src/app/web_main.cpp src/platform/webhid/webhid_platform.cpp)
target_link_libraries(touchpatch-web PRIVATE touchpatch_transcript touchpatch_patch
    touchpatch_hidlink)
set_target_properties(touchpatch-web PROPERTIES OUTPUT_NAME touchpatch
    RUNTIME_OUTPUT_DIRECTORY ${TOUCHPATCH_SITE})
set(TOUCHPATCH_PLATFORM_JS ${CMAKE_SOURCE_DIR}/src/platform/webhid/webhid_platform.pre.js)
target_link_options(touchpatch-web PRIVATE ${TOUCHPATCH_WASM_LINK_OPTIONS}
    -sEXPORT_NAME=createTouchpatch -sASYNCIFY -sASYNCIFY_STACK_SIZE=16384
    --pre-js ${TOUCHPATCH_PLATFORM_JS})
set_property(TARGET touchpatch-web APPEND PROPERTY LINK_DEPENDS ${TOUCHPATCH_PLATFORM_JS})

add_library(touchpatch_sim STATIC ${TOUCHPATCH_SIM_SOURCES})
target_include_directories(touchpatch_sim PUBLIC src)
add_executable(touchpatch-demo-model src/sim/webhid/webhid_face.cpp)
target_link_libraries(touchpatch-demo-model PRIVATE touchpatch_sim)
set_target_properties(touchpatch-demo-model PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOUCHPATCH_SITE})
target_link_options(touchpatch-demo-model PRIVATE ${TOUCHPATCH_WASM_LINK_OPTIONS}
    -sEXPORT_NAME=createDemoModel -sALLOW_MEMORY_GROWTH)

# The page's own files, as they are.
set(TOUCHPATCH_PAGE_FILES index.html touchpatch.css touchpatch-page.js touchpatch-demo.js)
foreach(file ${TOUCHPATCH_PAGE_FILES})
    configure_file(web/${file} ${TOUCHPATCH_SITE}/${file} COPYONLY)
endforeach()

# The site as one ZIP for the release, its files in a fixed order and every time the commit's.
set(TOUCHPATCH_SITE_FILES ${TOUCHPATCH_PAGE_FILES} touchpatch.js touchpatch.wasm
    touchpatch-demo-model.js touchpatch-demo-model.wasm)
list(SORT TOUCHPATCH_SITE_FILES)
set(TOUCHPATCH_SITE_ZIP ${CMAKE_BINARY_DIR}/touchpatch-${PROJECT_VERSION}-web.zip)
add_custom_command(OUTPUT ${TOUCHPATCH_SITE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${TOUCHPATCH_SITE_ZIP}
    # The builder's umask must not reach the entries' modes.
    COMMAND chmod 0644 ${TOUCHPATCH_SITE_FILES}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${TOUCHPATCH_SITE_ZIP} --format=zip -- ${TOUCHPATCH_SITE_FILES}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/normalize-package.sh ${TOUCHPATCH_SITE_ZIP}
            ${TOUCHPATCH_SOURCE_DATE_EPOCH}
    WORKING_DIRECTORY ${TOUCHPATCH_SITE}
    DEPENDS touchpatch-web touchpatch-demo-model ${CMAKE_SOURCE_DIR}/scripts/normalize-package.sh
    VERBATIM)
add_custom_target(site-zip DEPENDS ${TOUCHPATCH_SITE_ZIP})

if(TOUCHPATCH_TESTS)
    enable_testing()
    find_program(TOUCHPATCH_NODE node REQUIRED)
    add_test(NAME web.page-module
        COMMAND ${TOUCHPATCH_NODE} --test ${CMAKE_SOURCE_DIR}/tests/web/page_module_test.mjs)
    set_tests_properties(web.page-module PROPERTIES ENVIRONMENT TOUCHPATCH_SITE=${TOUCHPATCH_SITE})
    add_test(NAME web.page-files
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-web-site.sh ${TOUCHPATCH_SITE})
    add_test(NAME web.page-in-chromium
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-web-browser.sh ${TOUCHPATCH_SITE})
    set_tests_properties(web.page-in-chromium PROPERTIES TIMEOUT 300)
endif()
