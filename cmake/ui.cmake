# The web interface: built by Vite from ui/ into the build tree, then turned into a generated C++
# table (one brotli stream per file, plus the CSP hash sources) that is compiled into the window's
# code (app/CMakeLists.txt).
# Without node_modules (or with SORVEL_UI=OFF) a one-page stand-in is embedded instead, so the
# C++ build never depends on npm being reachable.

set(SORVEL_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(SORVEL_UI_GENERATED "${CMAKE_BINARY_DIR}/generated/ui_assets.cpp")
find_program(SORVEL_NODE node)

if(NOT SORVEL_NODE)
  message(FATAL_ERROR "node is required to embed the user interface (scripts/install-deps installs it)")
endif()

set(_ui_vite "${SORVEL_UI_DIR}/node_modules/vite/bin/vite.js")
if(SORVEL_UI AND EXISTS "${_ui_vite}")
  set(SORVEL_UI_DIST "${CMAKE_BINARY_DIR}/ui-dist")
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS
    "${SORVEL_UI_DIR}/src/*" "${SORVEL_UI_DIR}/public/*")
  set(_ui_stamp "${CMAKE_BINARY_DIR}/ui-dist.stamp")
  add_custom_command(
    OUTPUT "${_ui_stamp}"
    COMMAND ${CMAKE_COMMAND} -E env "SORVEL_UI_OUT=${SORVEL_UI_DIST}"
            "${SORVEL_NODE}" "${_ui_vite}" build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch "${_ui_stamp}"
    WORKING_DIRECTORY "${SORVEL_UI_DIR}"
    DEPENDS ${_ui_sources} "${SORVEL_UI_DIR}/index.html" "${SORVEL_UI_DIR}/vite.config.mjs"
            "${SORVEL_UI_DIR}/package-lock.json"
    COMMENT "Building the web interface"
    VERBATIM)
  set(_ui_embed_depends "${_ui_stamp}")
else()
  if(SORVEL_UI)
    message(WARNING "ui/node_modules is missing (run scripts/install-deps): embedding the stand-in page")
  endif()
  set(SORVEL_UI_DIST "${SORVEL_UI_DIR}/fallback")
  set(_ui_embed_depends "${SORVEL_UI_DIST}/index.html")
endif()

add_custom_command(
  OUTPUT "${SORVEL_UI_GENERATED}"
  COMMAND "${SORVEL_NODE}" "${SORVEL_UI_DIR}/scripts/embed-assets.mjs" "${SORVEL_UI_DIST}"
          "${SORVEL_UI_GENERATED}"
  DEPENDS ${_ui_embed_depends} "${SORVEL_UI_DIR}/scripts/embed-assets.mjs"
  COMMENT "Embedding the web interface"
  VERBATIM)
target_sources(sorvel_window_objects PRIVATE "${SORVEL_UI_GENERATED}")

# The interface's own tests: node's test runner, with Chromium driven by playwright-core, served
# with the program's own policy text (printed by ui_policy from the same context code), then the
# type check of the interface's sources.
if(SORVEL_TESTS AND EXISTS "${_ui_vite}")
  add_executable(ui_policy "${PROJECT_SOURCE_DIR}/tests/ui_policy.cpp"
    "${PROJECT_SOURCE_DIR}/app/context/app_context.cpp" "${PROJECT_SOURCE_DIR}/app/context/grants.cpp")
  target_include_directories(ui_policy PRIVATE "${PROJECT_SOURCE_DIR}")
  add_test(NAME ui_tests
    COMMAND "${SORVEL_WITH_HOME}" "${SORVEL_NODE}" --test --test-concurrency=1 test/
    WORKING_DIRECTORY "${SORVEL_UI_DIR}")
  # One browser at a time: on a heavily loaded machine the run has taken twelve minutes.
  # The longest single test: COST starts it first, so that on a small machine it does not begin
  # when everything else is done.
  set_tests_properties(ui_tests PROPERTIES LABELS ui TIMEOUT 1800 COST 1000
    ENVIRONMENT "SORVEL_UI_DIST=${SORVEL_UI_DIST};SORVEL_UI_POLICY=$<TARGET_FILE:ui_policy>")
  add_test(NAME ui_typecheck
    COMMAND "${SORVEL_NODE}" "${SORVEL_UI_DIR}/node_modules/typescript/bin/tsc" --noEmit -p "${SORVEL_UI_DIR}"
    WORKING_DIRECTORY "${SORVEL_UI_DIR}")
  set_tests_properties(ui_typecheck PROPERTIES LABELS ui TIMEOUT 300)
endif()

# The real window under a virtual display and a private session bus. Its own binary: the script
# engine of WebKitGTK is built without RTTI and releases its shared pointers through the control
# block compiled into the executable, which UBSan's vptr check would take for a fault. The test's
# own object comes first in the link, so its uninstrumented copy is the one the engine binds to.
find_program(SORVEL_XVFB Xvfb)
# Each test gets a display that Xvfb chose itself (tests/with_display.sh).
set(_with_display "${PROJECT_SOURCE_DIR}/tests/with_display.sh")
find_program(SORVEL_DBUS_RUN dbus-run-session)
if(SORVEL_TESTS)
  add_executable(shell_window_tests "${PROJECT_SOURCE_DIR}/tests/shell_window_check.cpp")
  sorvel_test_sources(shell_window_tests)
  set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/shell_window_check.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=vptr")
  target_link_libraries(shell_window_tests PRIVATE sorvel_app GTest::gtest_main)
  target_compile_definitions(shell_window_tests PRIVATE SORVEL_EXE="$<TARGET_FILE:sorvel>"
                                                     SORVEL_UI_SRC="${SORVEL_UI_DIR}/src")
  add_dependencies(shell_window_tests sorvel)
  if(SORVEL_XVFB AND SORVEL_DBUS_RUN)
    add_test(NAME shell_window
      COMMAND "${SORVEL_WITH_HOME}" "${_with_display}" 1600x1000x24 "${SORVEL_DBUS_RUN}" --
              $<TARGET_FILE:shell_window_tests>)
    set_tests_properties(shell_window PROPERTIES LABELS peer TIMEOUT 900)
  else()
    add_test(NAME shell_window COMMAND "${SORVEL_WITH_HOME}" $<TARGET_FILE:shell_window_tests>)
    set_tests_properties(shell_window PROPERTIES LABELS peer TIMEOUT 900)
  endif()
endif()

# The desktop executable driven through the X server as a person would, from a fresh home: gate,
# first-run wizard, a page with a secret block, search, lock. Screenshots of each step go to
# window-shots/ in the build folder. Debian's python3 brings the screen grabber (python3-pil).
# Without the virtual display the script runs bare and reports the missing display itself
# (a skip, or a failure under CI=true); it checks for xdotool the same way.
find_program(SORVEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
# One script of tests/ that drives the real window: under the virtual display and a private
# session bus, or bare without them (the script then reports the missing display itself).
function(sorvel_window_test name script shots)
  set(_run "${SORVEL_SYSTEM_PYTHON}" "${PROJECT_SOURCE_DIR}/tests/${script}" $<TARGET_FILE:sorvel>
      "${CMAKE_BINARY_DIR}/${shots}")
  if(SORVEL_XVFB AND SORVEL_DBUS_RUN)
    add_test(NAME ${name}
      COMMAND "${SORVEL_WITH_HOME}" "${_with_display}" 1600x1000x24 "${SORVEL_DBUS_RUN}" -- ${_run})
  else()
    add_test(NAME ${name} COMMAND "${SORVEL_WITH_HOME}" ${CMAKE_COMMAND} -E env --unset=DISPLAY ${_run})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ui TIMEOUT 600 SKIP_RETURN_CODE 77 COST 200)
endfunction()
if(SORVEL_TESTS AND EXISTS "${_ui_vite}" AND SORVEL_SYSTEM_PYTHON)
  sorvel_window_test(window_flow window_flow.py window-shots)
  # A secret read through the local API in the real window: the window flow's vault, the API
  # started by the unlock, a curl request held for the approval prompt, Approve and Deny.
  sorvel_window_test(window_approval window_approval.py window-approval-shots)
  # Settings › Integrations in the real window: the local API, a token, curl, the activity
  # table, the SSH agent with ssh-add, and the token revoked.
  sorvel_window_test(window_integrations window_integrations.py window-integrations-shots)
  # A page shared through the share dialog in the real window, against the share service's
  # local stand-in: the package it holds, the link the dialog shows and copies.
  sorvel_window_test(window_sharing window_sharing.py window-sharing-shots)
  # Hosted sync between two homes in the real window: the stand-in of the sync service, sync
  # turned on in the first vault, the second restored through the gate, a page crossing over.
  sorvel_window_test(window_sync window_sync.py window-sync-shots)
  # A keepassxc-cli XML export imported through the import dialog, its values sealed on disk and
  # read back with `sorvel inject`; the vault exported as an encrypted ZIP that `7z t` accepts.
  sorvel_window_test(window_import_export window_import_export.py window-import-export-shots)
  # The secret-block template picker by keyboard alone: the keys typed into it stay out of the
  # page behind, the block it inserts is sealed on disk, and a line typed after it stands apart.
  sorvel_window_test(window_template_picker window_template_picker.py window-template-picker-shots)
  # The AI tool connected in the first-run wizard, then the program started again: the official
  # MCP client's call through `sorvel --mcp` reaches the local API the settings keep on.
  sorvel_window_test(window_ai_tool window_ai_tool.py window-ai-tool-shots)
  # The window closed with the window manager's close message a moment after typing, the local
  # API running: what was typed is on disk, the program ends cleanly; a page with a secret block
  # left open keeps the window open once, and its value reaches no file.
  sorvel_window_test(window_close window_close.py window-close-shots)
  # The window in use: a word typed every 2 s for longer than both locks' minute brings neither
  # lock; the local API turned off lets its port go; a close after the extension's pairing ends
  # the program.
  sorvel_window_test(window_in_use window_in_use.py window-in-use-shots)
  set_tests_properties(window_in_use PROPERTIES TIMEOUT 900)
endif()

# Benchmarks of the desktop window (start-up to first paint, an empty command's round trip).
if(SORVEL_BENCH)
  if(NOT TARGET benchmark::benchmark)
    find_package(benchmark REQUIRED)
  endif()
  add_executable(desktop_bench "${PROJECT_SOURCE_DIR}/bench/desktop_bench.cpp")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/bench/desktop_bench.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=vptr")
  target_link_libraries(desktop_bench PRIVATE sorvel_app benchmark::benchmark)
endif()
