# Puts lrgb.html together: page.html with its style, its script, and the worker's source (the
# worker script after the module's) in place of the markers.
file(READ ${SOURCE_DIR}/page.html page)
file(READ ${SOURCE_DIR}/page.css style)
file(READ ${SOURCE_DIR}/page.js script)
file(READ ${SOURCE_DIR}/worker.js worker)
file(READ ${MODULE} module)
# The worker's source sits in a script element, which only "</script" could end early.
string(REPLACE "</script" "<\\/script" module "${module}")
string(REPLACE "</script" "<\\/script" worker "${worker}")
string(REPLACE "/*STYLE*/" "${style}" page "${page}")
string(REPLACE "/*WORKER*/" "${module}\n${worker}" page "${page}")
string(REPLACE "/*SCRIPT*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
