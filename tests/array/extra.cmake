# The uploader tests against the simulated array's file servers. They link the image pipeline to send
# real drive bundles.
kvo_test_binary(test_upload array/upload kvo_flash kvo_array Qt6::Network)
# Its tests are discovered after the environment script was listed: list the script again after them.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_kvo_env_script})
