# The RTF reader behind TRichEdit; a library of its own so that its tests and fuzz target need no widgets.
add_library(kv_rtf STATIC ${CMAKE_CURRENT_LIST_DIR}/RtfReader.cpp)
target_include_directories(kv_rtf PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kv_rtf PUBLIC Qt6::Core Qt6::Gui)
