# Puts lrgb.html together: page.html with its style, its script, and the worker's source (the
# module, pako's deflate with its licence, then the worker script) in place of the markers.
file(READ ${SOURCE_DIR}/page.html page)
file(READ ${SOURCE_DIR}/page.css style)
file(READ ${SOURCE_DIR}/page.js script)
file(READ ${SOURCE_DIR}/worker.js worker)
file(READ ${MODULE} module)
file(READ ${PAKO_DIR}/package.json pako_package)
string(JSON pako_version GET "${pako_package}" version)
string(JSON pako_licence GET "${pako_package}" license)
file(READ ${PAKO_DIR}/pako_deflate.umd.min.js pako)
file(READ ${PAKO_DIR}/LICENSE pako_notice)
# MIT asks for pako's notice in every copy; its deflate proper is a port of zlib, whose licence
# asks that the origin be told.
string(FIND "${pako_notice}" "*/" notice_ends)
if(NOT notice_ends EQUAL -1)
  message(FATAL_ERROR "pako's licence holds */, which would end its comment early")
endif()
set(pako "/* pako ${pako_version} (https://github.com/nodeca/pako), its deflate only; licence ${pako_licence}:\n\n${pako_notice}\nIts deflate is a port of zlib by Jean-loup Gailly and Mark Adler, under the zlib licence. */\n${pako}")
# The worker's source sits in a script element, which only "</script" could end early.
foreach(part module pako worker)
  string(REPLACE "</script" "<\\/script" ${part} "${${part}}")
endforeach()
string(REPLACE "/*STYLE*/" "${style}" page "${page}")
string(REPLACE "/*WORKER*/" "${module}\n${pako}\n${worker}" page "${page}")
string(REPLACE "/*SCRIPT*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
