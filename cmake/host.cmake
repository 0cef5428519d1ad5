# The Linux build: the host stand-in of the platform, the simulated bus, the tools and the tests.

add_library(touchpatch_sim STATIC
    src/sim/simulated_controller.cpp
    src/sim/simulated_bus.cpp
    src/sim/bus_layout.cpp)
target_include_directories(touchpatch_sim PUBLIC src)

add_library(touchpatch_platform_host STATIC
    src/sim/host/host_standin.cpp
    src/platform/terminal.cpp
    src/sim/simulated_win32.cpp)
target_link_libraries(touchpatch_platform_host PUBLIC touchpatch_sim)

add_executable(touchpatch src/app/main.cpp)
target_link_libraries(touchpatch PRIVATE touchpatch_patch touchpatch_hidlink touchpatch_platform_host)

add_executable(touchpatch-cli src/app/cli_main.cpp)
target_link_libraries(touchpatch-cli PRIVATE touchpatch_cli touchpatch_platform_host)

if(TOUCHPATCH_TESTS)
    enable_testing()
    add_subdirectory(tests)
endif()

add_executable(touchpatch-sim tools/touchpatch_sim.cpp)
target_link_libraries(touchpatch-sim PRIVATE touchpatch_patch touchpatch_hidlink touchpatch_platform_host)

# The simulated controller behind uhid devices on the kernel's HID core, for the kernel HID lab.
add_executable(touchpatch-uhid src/sim/uhid/uhid_face.cpp)
target_link_libraries(touchpatch-uhid PRIVATE touchpatch_sim)

if(TOUCHPATCH_FUZZ)
    add_subdirectory(fuzz)
endif()
