# Test plug-ins for the host's tests: one scripted source, built in variants by the exports they carry.
set(KVO_TEST_PLUGIN_DIR ${PROJECT_BINARY_DIR}/tests/host/plugins)

function(kvo_test_setup_plugin name)
  add_library(${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/host/plugin/TestSetupPlugin.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${KVO_TEST_PLUGIN_DIR})
  target_link_libraries(${name} PRIVATE Qt6::Core)
  target_compile_definitions(${name} PRIVATE ${ARGN})
endfunction()

kvo_test_setup_plugin(TestSetup)
kvo_test_setup_plugin(TestSetupNoData KVO_TEST_SETUP_NO_DATA)
kvo_test_setup_plugin(TestSetupBare KVO_TEST_SETUP_BARE)

if(TARGET test_host)
  add_dependencies(test_host TestSetup TestSetupNoData TestSetupBare kvosetup)
  target_link_libraries(test_host PRIVATE Qt6::Widgets)
  target_compile_definitions(test_host PRIVATE KVO_TEST_PLUGIN_DIR="${KVO_TEST_PLUGIN_DIR}"
    KVOSETUP_PATH="$<TARGET_FILE:kvosetup>")
endif()
