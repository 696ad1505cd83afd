# The flash-run tests start the real kvosetup and Vorpane.so (or the export driver) in a sample package folder.
if(TARGET test_flashrun)
  add_dependencies(test_flashrun Vorpane plugin_driver make_sample_package kvosetup dialog_driver)
  target_compile_definitions(test_flashrun PRIVATE
    PLUGIN_DRIVER_PATH="$<TARGET_FILE:plugin_driver>"
    MAKE_SAMPLE_PACKAGE_PATH="$<TARGET_FILE:make_sample_package>"
    VORPANE_PATH="$<TARGET_FILE:Vorpane>"
    KVOSETUP_PATH="$<TARGET_FILE:kvosetup>"
    DIALOG_DRIVER_PATH="$<TARGET_FILE:dialog_driver>"
    CMAKE_COMMAND_PATH="${CMAKE_COMMAND}")
endif()

add_executable(flashrun_install_probe ${CMAKE_CURRENT_SOURCE_DIR}/flashrun/probe/InstallProbe.cpp)
target_link_libraries(flashrun_install_probe PRIVATE kvo_platform Qt6::Core ${CMAKE_DL_LIBS})
if(TARGET test_flashrun)
  add_dependencies(test_flashrun flashrun_install_probe)
  target_compile_definitions(test_flashrun PRIVATE INSTALL_PROBE_PATH="$<TARGET_FILE:flashrun_install_probe>")
endif()

add_executable(flashrun_dialog_probe ${CMAKE_CURRENT_SOURCE_DIR}/flashrun/probe/DialogProbe.cpp)
target_link_libraries(flashrun_dialog_probe PRIVATE kvo_host Qt6::Widgets)
if(TARGET test_flashrun)
  add_dependencies(test_flashrun flashrun_dialog_probe)
  target_compile_definitions(test_flashrun PRIVATE DIALOG_PROBE_PATH="$<TARGET_FILE:flashrun_dialog_probe>")
endif()
