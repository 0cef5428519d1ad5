# The Windows build: the GUI-subsystem touchpatch.exe on the toolchain's own SDK headers and
# import libraries, its resources, the checks on what comes out, and the release ZIP.
enable_language(RC)

# The runtime goes in statically, so that the program imports from Windows' own DLLs alone and
# runs from a USB stick with nothing installed.
# No link time in the PE header: two builds of one commit give the same bytes.
set(TOUCHPATCH_WINDOWS_LINK_OPTIONS -static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections
    -Wl,--no-insert-timestamp)

set(TOUCHPATCH_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
# The manifest goes in without its comments and indentation, which are for the source's readers.
file(READ res/touchpatch.manifest TOUCHPATCH_MANIFEST_TEXT)
string(REGEX REPLACE "<!--[^>]*-->" "" TOUCHPATCH_MANIFEST_TEXT "${TOUCHPATCH_MANIFEST_TEXT}")
string(REGEX REPLACE "\n[ \n]*" "\n" TOUCHPATCH_MANIFEST_TEXT "${TOUCHPATCH_MANIFEST_TEXT}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/touchpatch.manifest.in "${TOUCHPATCH_MANIFEST_TEXT}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/touchpatch.manifest.in
    ${CMAKE_CURRENT_BINARY_DIR}/touchpatch.manifest @ONLY)
set(TOUCHPATCH_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/touchpatch.manifest)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS res/touchpatch.manifest)
# Both programs carry the manifest: asInvoker keeps Windows from guessing, from "patch" in their
# names, that they are installers needing elevation.
foreach(program "touchpatch;Touch controller parameter patch"
                "touchpatch-cli;Touch controller parameter patch, console companion")
    list(GET program 0 TOUCHPATCH_RC_NAME)
    list(GET program 1 TOUCHPATCH_RC_DESCRIPTION)
    configure_file(res/touchpatch.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${TOUCHPATCH_RC_NAME}.rc @ONLY)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${TOUCHPATCH_RC_NAME}.rc PROPERTIES
        OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/touchpatch.manifest)
endforeach()

# hid.dll is not one of Windows' known DLLs: imported as usual, the loader would look for it in
# the program's own folder first, before the program runs a line, and take a hid.dll that anyone
# who may write there left. So it is delay-loaded, from the system folder only, at the first HID
# call (src/platform/windows/windows_delay_load.cpp). The delay-import library is made from the
# toolchain's own import library, with the same names and decorations, in the build folder, whose
# path would otherwise name its thunks' symbols.
find_library(TOUCHPATCH_HID_IMPORT_LIBRARY NAMES libhid.a REQUIRED)
string(REPLACE "-g++-win32" "" TOUCHPATCH_TOOL_PREFIX "${CMAKE_CXX_COMPILER}")
set(TOUCHPATCH_HID_DELAY_DEF ${CMAKE_CURRENT_BINARY_DIR}/hid-delay.def)
set(TOUCHPATCH_HID_DELAY_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/libhid-delay.a)
execute_process(COMMAND ${TOUCHPATCH_TOOL_PREFIX}-nm -g --defined-only ${TOUCHPATCH_HID_IMPORT_LIBRARY}
    OUTPUT_VARIABLE TOUCHPATCH_HID_SYMBOLS COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL " I __imp__?[A-Za-z0-9_@]+" TOUCHPATCH_HID_SYMBOLS "${TOUCHPATCH_HID_SYMBOLS}")
list(TRANSFORM TOUCHPATCH_HID_SYMBOLS REPLACE "^ I __imp__?" "    ")
list(SORT TOUCHPATCH_HID_SYMBOLS)
list(JOIN TOUCHPATCH_HID_SYMBOLS "\n" TOUCHPATCH_HID_EXPORTS)
file(WRITE ${TOUCHPATCH_HID_DELAY_DEF} "LIBRARY hid.dll\nEXPORTS\n${TOUCHPATCH_HID_EXPORTS}\n")
# -k: the 32-bit names are imported undecorated, as hid.dll exports them.
execute_process(COMMAND ${TOUCHPATCH_TOOL_PREFIX}-dlltool -k -d hid-delay.def -D hid.dll
    -y libhid-delay.a WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOUCHPATCH_HID_IMPORT_LIBRARY})

# The HID port over the setup API and the HID class driver, and the machine's lock.
add_library(touchpatch_platform_windows STATIC src/platform/windows/windows_hid_port.cpp
    src/platform/windows/windows_machine_lock.cpp)
target_include_directories(touchpatch_platform_windows PUBLIC src)
target_link_libraries(touchpatch_platform_windows PUBLIC setupapi ${TOUCHPATCH_HID_DELAY_LIBRARY})
# Compiled into each program, so that its helper is the one linked, never the toolchain's.
target_sources(touchpatch_platform_windows INTERFACE
    ${CMAKE_SOURCE_DIR}/src/platform/windows/windows_delay_load.cpp)

add_executable(touchpatch WIN32 src/app/main.cpp ${CMAKE_CURRENT_BINARY_DIR}/touchpatch.rc)
target_link_libraries(touchpatch PRIVATE touchpatch_app touchpatch_transcript touchpatch_patch
    touchpatch_hidlink
    touchpatch_platform_windows)
target_link_options(touchpatch PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})

# The console companion: the same procedure and HID link, with its output on the console.
add_executable(touchpatch-cli src/app/cli_main.cpp ${CMAKE_CURRENT_BINARY_DIR}/touchpatch-cli.rc)
target_link_libraries(touchpatch-cli PRIVATE touchpatch_cli touchpatch_transcript touchpatch_patch
    touchpatch_hidlink touchpatch_platform_windows)
target_link_options(touchpatch-cli PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})
# MinGW-w64's GCC 12 stops with an internal error ("in binds_to_current_def_p") when it splits the
# companion into parts to optimise at link time, once JSON's parser is among them: one part.
target_link_options(touchpatch-cli PRIVATE -flto-partition=one)

# The yardstick for the executable's size: the least a GUI program that formats a text and shows
# it in a message box comes to with the same toolchain and flags.
add_executable(bare_messagebox WIN32 tools/bare_messagebox.cpp)
target_link_options(bare_messagebox PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})
# For the benchmark: the same program, making a patch's waits before its box.
add_executable(bare_messagebox_waits WIN32 tools/bare_messagebox.cpp)
target_compile_definitions(bare_messagebox_waits PRIVATE BARE_MANDATED_WAITS)
target_link_options(bare_messagebox_waits PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})

enable_testing()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(TOUCHPATCH_ARCH i686)
    add_test(NAME windows.executable
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-exe.sh $<TARGET_FILE:touchpatch>
                ${TOUCHPATCH_TOOL_PREFIX}-objdump gui)
    add_test(NAME windows.cli-executable
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-exe.sh $<TARGET_FILE:touchpatch-cli>
                ${TOUCHPATCH_TOOL_PREFIX}-objdump console)
    add_test(NAME windows.size
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/size-ratio.sh $<TARGET_FILE:touchpatch>
                $<TARGET_FILE:bare_messagebox> 1.15)
    set_tests_properties(windows.executable windows.cli-executable windows.size PROPERTIES
        LABELS windows)
else()
    set(TOUCHPATCH_ARCH x86_64)
endif()

# The simulated bus as hid.dll and setupapi.dll, for running the real executable under Wine
# against the simulated controller. Test tooling: kept apart, and never packaged.
set(TOUCHPATCH_SIMDLL_DIR ${CMAKE_CURRENT_BINARY_DIR}/simulated-dlls)
add_library(simulated_hid SHARED
    src/sim/windows/simulated_hid_dll.cpp
    src/sim/simulated_win32.cpp
    ${TOUCHPATCH_SIM_SOURCES}
    src/sim/windows/hid.def)
add_library(simulated_setupapi SHARED
    src/sim/windows/setupapi_forwarders.cpp
    src/sim/windows/setupapi.def)
foreach(dll simulated_hid simulated_setupapi)
    target_include_directories(${dll} PRIVATE src)
    # Declared by the SDK as imports; here they are defined.
    target_compile_definitions(${dll} PRIVATE _SETUPAPI_)
    target_link_options(${dll} PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})
    if(TOUCHPATCH_ARCH STREQUAL i686)
        # Windows exports the stdcall functions under their bare names, as the .def files list
        # them; the 32-bit compiler decorates them with the size of their arguments.
        target_link_options(${dll} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
    endif()
    # windows.h renames some of the bus's names (MessageBox, CreateFile) in some of its files:
    # harmless, but not across files optimised together.
    set_target_properties(${dll} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${TOUCHPATCH_SIMDLL_DIR}
        INTERPROCEDURAL_OPTIMIZATION OFF)
endforeach()
set_target_properties(simulated_hid PROPERTIES OUTPUT_NAME hid)
set_target_properties(simulated_setupapi PROPERTIES OUTPUT_NAME setupapi)
add_dependencies(simulated_setupapi simulated_hid)

# One Wine prefix, made once, that every Wine run of this build copies instead of booting its own.
set(TOUCHPATCH_WINE_TEMPLATE ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix-template)
add_test(NAME windows.wine-prefix
    COMMAND /usr/bin/python3 -B ${CMAKE_SOURCE_DIR}/scripts/lab/wine.py template
            ${TOUCHPATCH_WINE_TEMPLATE} $<TARGET_FILE:touchpatch>)
set_tests_properties(windows.wine-prefix PROPERTIES LABELS "windows;wine" TIMEOUT 300
    FIXTURES_SETUP wine-prefix)

# pytest's cases (scripts/lab/test_wine_e2e.py, test_wine_deploy.py), each test with its own
# temporary folder in this build's.
set(TOUCHPATCH_WINE_PYTEST /usr/bin/python3 -B -m pytest -p no:cacheprovider --strict-markers
    --color=no -v -rfE)
set(TOUCHPATCH_WINE_E2E ${CMAKE_SOURCE_DIR}/scripts/lab/test_wine_e2e.py)
add_test(NAME windows.wine-smoke
    COMMAND ${TOUCHPATCH_WINE_PYTEST} ${TOUCHPATCH_WINE_E2E} --exe $<TARGET_FILE:touchpatch>
            --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-smoke)
set_tests_properties(windows.wine-smoke PROPERTIES LABELS "windows;wine" TIMEOUT 180)
# Scenarios of tests/scenarios.json.
foreach(run patched no-patch-needed parameter-refused no-controller behind-decoys)
    add_test(NAME wine-e2e.${TOUCHPATCH_ARCH}.${run}
        COMMAND ${TOUCHPATCH_WINE_PYTEST} ${TOUCHPATCH_WINE_E2E} --dlls ${TOUCHPATCH_SIMDLL_DIR}
                --exe $<TARGET_FILE:touchpatch> --run ${run}
                --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-${run})
    set_tests_properties(wine-e2e.${TOUCHPATCH_ARCH}.${run} PROPERTIES
        LABELS "windows;wine-e2e" TIMEOUT 300)
endforeach()
# Both executables signed with a throwaway certificate and checked; the signed touchpatch.exe must
# still run end to end.
add_test(NAME windows.signing
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-signing.sh ${CMAKE_CURRENT_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/signing-test)
set_tests_properties(windows.signing PROPERTIES LABELS windows FIXTURES_SETUP signed-executables)
add_test(NAME wine-e2e.${TOUCHPATCH_ARCH}.signed-patched
    COMMAND ${TOUCHPATCH_WINE_PYTEST} ${TOUCHPATCH_WINE_E2E} --dlls ${TOUCHPATCH_SIMDLL_DIR}
            --exe ${CMAKE_CURRENT_BINARY_DIR}/signing-test/signed/touchpatch.exe
            --run patched --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-signed-patched)
set_tests_properties(wine-e2e.${TOUCHPATCH_ARCH}.signed-patched PROPERTIES
    LABELS "windows;wine-e2e" TIMEOUT 300 FIXTURES_REQUIRED signed-executables)
add_test(NAME wine-e2e.${TOUCHPATCH_ARCH}.cli
    COMMAND ${TOUCHPATCH_WINE_PYTEST} ${TOUCHPATCH_WINE_E2E} --dlls ${TOUCHPATCH_SIMDLL_DIR}
            --cli $<TARGET_FILE:touchpatch-cli>
            --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-cli)
set_tests_properties(wine-e2e.${TOUCHPATCH_ARCH}.cli PROPERTIES LABELS "windows;wine-e2e" TIMEOUT 300)
# As a deployment system runs it: the install command and the companion from cmd /c lines.
# Wine's icacls.exe and powershell.exe are stubs: a tool of ours stands in for them.
add_executable(recording_tool tests/windows/recording_tool.cpp)
target_link_options(recording_tool PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})
add_test(NAME wine-e2e.${TOUCHPATCH_ARCH}.deployment
    COMMAND ${TOUCHPATCH_WINE_PYTEST} ${CMAKE_SOURCE_DIR}/scripts/lab/test_wine_deploy.py
            --dlls ${TOUCHPATCH_SIMDLL_DIR}
            --cli $<TARGET_FILE:touchpatch-cli>
            --deploy ${CMAKE_SOURCE_DIR}/deploy/windows/touchpatch-deploy.cmd
            --recorder $<TARGET_FILE:recording_tool>
            --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-deployment)
set_tests_properties(wine-e2e.${TOUCHPATCH_ARCH}.deployment PROPERTIES
    LABELS "windows;wine-e2e" TIMEOUT 300)

# A hid.dll planted beside each program, under Wine with the search order of Windows: never
# loaded. The control, which imports hid.dll as usual, shows that the plant would be found.
add_library(planted_hid SHARED tests/windows/planted_hid_dll.cpp)
add_executable(loads_hid tests/windows/loads_hid.cpp)
target_link_libraries(loads_hid PRIVATE hid)
foreach(program planted_hid loads_hid)
    target_link_options(${program} PRIVATE ${TOUCHPATCH_WINDOWS_LINK_OPTIONS})
endforeach()
if(TOUCHPATCH_ARCH STREQUAL i686)
    target_link_options(planted_hid PRIVATE -Wl,--kill-at)
endif()
set_target_properties(planted_hid PROPERTIES PREFIX "")
add_test(NAME wine-e2e.${TOUCHPATCH_ARCH}.planted-hid-dll
    COMMAND ${TOUCHPATCH_WINE_PYTEST} ${TOUCHPATCH_WINE_E2E} --planted $<TARGET_FILE:planted_hid>
            --control $<TARGET_FILE:loads_hid> --exe $<TARGET_FILE:touchpatch>
            --cli $<TARGET_FILE:touchpatch-cli>
            --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-planted-hid-dll)
set_tests_properties(wine-e2e.${TOUCHPATCH_ARCH}.planted-hid-dll PROPERTIES
    LABELS "windows;wine-e2e" TIMEOUT 300)

# What goes into the ZIP: the executables, signed when the builder gives a certificate (see
# scripts/stage-windows-release.sh), and their SHA256SUMS. Made on every build, so that the
# build's output always says whether the release is signed, and a certificate given later counts.
set(TOUCHPATCH_RELEASE_DIR ${CMAKE_CURRENT_BINARY_DIR}/release)
set(TOUCHPATCH_PRODUCT_URL "https://touchpatch.example/" CACHE STRING
    "The product's address in the executables' signatures")
add_custom_target(release-files ALL
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/stage-windows-release.sh ${TOUCHPATCH_RELEASE_DIR}
            ${TOUCHPATCH_SOURCE_DATE_EPOCH} ${TOUCHPATCH_PRODUCT_URL}
            $<TARGET_FILE:touchpatch> $<TARGET_FILE:touchpatch-cli>
    DEPENDS touchpatch touchpatch-cli
    BYPRODUCTS ${TOUCHPATCH_RELEASE_DIR}/touchpatch.exe ${TOUCHPATCH_RELEASE_DIR}/touchpatch-cli.exe
               ${TOUCHPATCH_RELEASE_DIR}/SHA256SUMS
    VERBATIM)

# The Windows Installer package of the 32-bit build, for deployment systems: touchpatch-cli.exe as
# the ZIP has it, the install command and the users' README (scripts/make-msi.sh).
if(TOUCHPATCH_ARCH STREQUAL i686)
    set(TOUCHPATCH_MSI ${CMAKE_CURRENT_BINARY_DIR}/touchpatch-${PROJECT_VERSION}-win32.msi)
    add_custom_command(OUTPUT ${TOUCHPATCH_MSI}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-msi.sh ${TOUCHPATCH_MSI} ${PROJECT_VERSION}
                ${TOUCHPATCH_SOURCE_DATE_EPOCH} ${TOUCHPATCH_PRODUCT_URL}
                ${TOUCHPATCH_RELEASE_DIR}/touchpatch-cli.exe
                ${CMAKE_SOURCE_DIR}/deploy/windows/touchpatch-deploy.cmd
                ${CMAKE_SOURCE_DIR}/docs/USER-README.txt
        DEPENDS release-files ${TOUCHPATCH_RELEASE_DIR}/touchpatch-cli.exe
                ${CMAKE_SOURCE_DIR}/scripts/make-msi.sh ${CMAKE_SOURCE_DIR}/scripts/lib/authenticode.sh
                ${CMAKE_SOURCE_DIR}/packaging/windows/touchpatch.wxs
                ${CMAKE_SOURCE_DIR}/deploy/windows/touchpatch-deploy.cmd
                ${CMAKE_SOURCE_DIR}/deploy/windows/touchpatch-detect.ps1
                ${CMAKE_SOURCE_DIR}/deploy/windows/touchpatch-requirement.ps1
                ${CMAKE_SOURCE_DIR}/docs/USER-README.txt
        VERBATIM)
    add_custom_target(msi ALL DEPENDS ${TOUCHPATCH_MSI})
    add_test(NAME wine-e2e.${TOUCHPATCH_ARCH}.msi
        COMMAND ${TOUCHPATCH_WINE_PYTEST} ${CMAKE_SOURCE_DIR}/scripts/lab/test_wine_msi.py
                --msi ${TOUCHPATCH_MSI} --dlls ${TOUCHPATCH_SIMDLL_DIR}
                --cli ${TOUCHPATCH_RELEASE_DIR}/touchpatch-cli.exe
                --deploy ${CMAKE_SOURCE_DIR}/deploy/windows/touchpatch-deploy.cmd
                --basetemp ${CMAKE_CURRENT_BINARY_DIR}/wine-e2e-msi)
    set_tests_properties(wine-e2e.${TOUCHPATCH_ARCH}.msi PROPERTIES
        LABELS "windows;wine-e2e" TIMEOUT 300)
endif()

get_property(TOUCHPATCH_WINE_TESTS DIRECTORY PROPERTY TESTS)
list(FILTER TOUCHPATCH_WINE_TESTS INCLUDE REGEX "^(windows\\.wine-smoke|wine-e2e\\.)")
set_property(TEST ${TOUCHPATCH_WINE_TESTS} APPEND PROPERTY FIXTURES_REQUIRED wine-prefix)
set_property(TEST ${TOUCHPATCH_WINE_TESTS} APPEND PROPERTY
    ENVIRONMENT TOUCHPATCH_WINE_TEMPLATE=${TOUCHPATCH_WINE_TEMPLATE})

install(PROGRAMS ${TOUCHPATCH_RELEASE_DIR}/touchpatch.exe ${TOUCHPATCH_RELEASE_DIR}/touchpatch-cli.exe
    DESTINATION .)
install(FILES ${TOUCHPATCH_RELEASE_DIR}/SHA256SUMS DESTINATION .)
install(FILES docs/USER-README.txt DESTINATION . RENAME README.txt)
install(FILES deploy/windows/touchpatch-deploy.cmd deploy/windows/touchpatch-detect.ps1
    deploy/windows/touchpatch-requirement.ps1 DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "touchpatch-${PROJECT_VERSION}-win32")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(cmake/reproducible-package.cmake)
include(CPack)
