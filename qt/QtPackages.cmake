# Finds Qt ${major}'s QtGui (Qt5::Gui or Qt6::Gui) for the calling folder: Qt's imported
# targets are seen only in the folder that found them, so the plug-ins and their tests each
# call this. Qt 5 and Qt 6 would each define the versionless Qt::Gui, and one build holds both.
macro(lrgb_find_qt major)
  set(QT_NO_CREATE_VERSIONLESS_TARGETS ON)
  if("${major}" STREQUAL "5")
    find_package(Qt5 5.15 QUIET COMPONENTS Gui)
  else()
    find_package(Qt${major} QUIET COMPONENTS Gui)
  endif()
endmacro()
