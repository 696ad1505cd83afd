# Fixtures of the plug-in's tests, reusable by any end-to-end test of the real Vorpane.so:
# - plugin_driver loads a plug-in as the host does and calls its exports in a scripted order (see its source);
# - make_sample_package writes a complete package folder (description files, lookup lists, encrypted image);
# - dialog_driver runs kvosetup's dialog with a user who presses Install, then Close.
add_executable(plugin_driver ${CMAKE_CURRENT_SOURCE_DIR}/plugin/driver/PluginDriver.cpp)
target_link_libraries(plugin_driver PRIVATE kvo_platform Qt6::Core ${CMAKE_DL_LIBS})

add_executable(make_sample_package ${CMAKE_CURRENT_SOURCE_DIR}/plugin/package/MakeSamplePackage.cpp)
target_link_libraries(make_sample_package PRIVATE kvo_flash OpenSSL::Crypto)
target_compile_definitions(make_sample_package PRIVATE
  KVO_SAMPLE_PACKAGE_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/plugin/package")

# kvosetup's dialog run with an automatic user (Install, then Close) on the offscreen platform.
add_executable(dialog_driver ${CMAKE_CURRENT_SOURCE_DIR}/plugin/dialog/DialogDriver.cpp)
target_link_libraries(dialog_driver PRIVATE kvo_host Qt6::Widgets)

if(TARGET test_plugin)
  add_dependencies(test_plugin Vorpane plugin_driver make_sample_package kvosetup dialog_driver)
  target_compile_definitions(test_plugin PRIVATE
    PLUGIN_DRIVER_PATH="$<TARGET_FILE:plugin_driver>"
    MAKE_SAMPLE_PACKAGE_PATH="$<TARGET_FILE:make_sample_package>"
    VORPANE_PATH="$<TARGET_FILE:Vorpane>"
    KVOSETUP_PATH="$<TARGET_FILE:kvosetup>"
    DIALOG_DRIVER_PATH="$<TARGET_FILE:dialog_driver>")
endif()
