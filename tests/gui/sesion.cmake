# A whole session through the window against the reference server; the
# screenshot is taken on a virtual X display.
if(TARGET Qt6::Widgets AND TARGET vorlat_cliente_gui)
  add_executable(gui_sesion_test gui_main.cpp gui_support.cpp sesion_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/engine/empresa_replicacion.cpp
    ${PROJECT_SOURCE_DIR}/tests/setup/empresa_prueba.cpp)
  target_compile_definitions(gui_sesion_test PRIVATE
    VORLAT_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/test-artifacts")
  target_include_directories(gui_sesion_test PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/engine ${PROJECT_SOURCE_DIR}/tests/setup)
  target_link_libraries(gui_sesion_test PRIVATE vorlat_cliente_gui vorlat_refserver vorlat_setup
    vorlat_companydb vorlat_test_support Qt6::Test GTest::gmock)
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME gui_sesion_xvfb COMMAND ${XVFB_RUN} -a $<TARGET_FILE:gui_sesion_test>)
    set_tests_properties(gui_sesion_xvfb PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=xcb TIMEOUT 600)
  else()
    add_test(NAME gui_sesion_offscreen COMMAND gui_sesion_test)
    set_tests_properties(gui_sesion_offscreen PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 600)
  endif()
endif()
