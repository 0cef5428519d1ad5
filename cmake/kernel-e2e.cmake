# The kernel-e2e tier: the real programs, Windows and Linux, and the web page in Chromium, against
# the simulated controller behind uhid devices and behind USB devices on vhci_hcd, which usbhid
# binds, on a real Linux kernel, in the kernel HID lab.
# Nothing is built here; the programs come from the host, Windows and web presets. One lab run (its
# guests booted by kernel-e2e.boot) runs every scenario; each scenario and platform is then a test
# of its own that reads that run's results.
set(TOUCHPATCH_BUILD_HOST ${CMAKE_SOURCE_DIR}/build/host CACHE PATH
    "the host build, with touchpatch-uhid, touchpatch-usb and the Linux touchpatch and touchpatch-cli")
set(TOUCHPATCH_BUILD_I686 ${CMAKE_SOURCE_DIR}/build/windows-i686 CACHE PATH
    "the windows-i686 build, with touchpatch.exe and touchpatch-cli.exe")
set(TOUCHPATCH_BUILD_X86_64 ${CMAKE_SOURCE_DIR}/build/windows-x86_64 CACHE PATH
    "the windows-x86_64 build, with touchpatch.exe and touchpatch-cli.exe")
set(TOUCHPATCH_BUILD_WEB ${CMAKE_SOURCE_DIR}/build/web/site CACHE PATH
    "the web page's site, from the web build")

# The runs that another run already proves on the same stack (the uhid runs that a USB run
# repeats, and others: see scripts/lab/runs.py) are left out of the test command for its time; ON
# runs them too.
option(TOUCHPATCH_LAB_ALL "every kernel-e2e run, those that another run already proves too" OFF)
set(TOUCHPATCH_LAB_CHOSEN)
set(TOUCHPATCH_LAB_LIST)
if(TOUCHPATCH_LAB_ALL)
    set(TOUCHPATCH_LAB_CHOSEN -- all)
    set(TOUCHPATCH_LAB_LIST --all)
endif()

enable_testing()
set(TOUCHPATCH_LAB_RESULTS ${CMAKE_BINARY_DIR}/results)
add_test(NAME kernel-e2e.boot
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/kernel-e2e.py run ${TOUCHPATCH_LAB_RESULTS}
            ${TOUCHPATCH_BUILD_HOST} ${TOUCHPATCH_BUILD_I686}
            ${TOUCHPATCH_BUILD_X86_64} ${TOUCHPATCH_BUILD_HOST} ${TOUCHPATCH_BUILD_WEB}
            ${TOUCHPATCH_LAB_CHOSEN})
set_tests_properties(kernel-e2e.boot PROPERTIES FIXTURES_SETUP kernel_lab TIMEOUT 2700
    LABELS kernel-e2e)

foreach(platform i686 x86_64 linux web)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/kernel-e2e.py list ${TOUCHPATCH_LAB_LIST}
                            ${platform}
        OUTPUT_VARIABLE TOUCHPATCH_LAB_SCENARIOS OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(TOUCHPATCH_LAB_SCENARIOS)
    foreach(scenario ${TOUCHPATCH_LAB_SCENARIOS})
        add_test(NAME kernel-e2e.${platform}.${scenario}
            COMMAND ${CMAKE_SOURCE_DIR}/scripts/kernel-e2e.py check ${TOUCHPATCH_LAB_RESULTS}
                    ${platform} ${scenario})
        set_tests_properties(kernel-e2e.${platform}.${scenario} PROPERTIES
            FIXTURES_REQUIRED kernel_lab LABELS kernel-e2e)
    endforeach()
endforeach()
