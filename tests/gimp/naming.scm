; The names a pair is given, each opened with the plug-in's loader itself (so names GIMP would
; hand to other loaders reach it too). gimp_naming.sh makes the files in `work`, lists them in
; `names`, and checks the "fact:" lines, and the errors before them, afterwards.
(define (path name) (string-append work "/" name))
(define (fact . parts) (gimp-message (apply string-append "fact: " parts)))
(define (text n) (number->string n))

(for-each
  (lambda (name)
    (catch (fact name ": refused")
      (let* ((image (car (file-lrgb-load RUN-NONINTERACTIVE (path name) name)))
             (layer (aref (cadr (gimp-image-get-layers image)) 0))
             (pixel (cadr (gimp-drawable-get-pixel layer 0 0))))
        (fact name ": opened " (text (car (gimp-image-width image))) "x" (text (car (gimp-image-height image)))
              " byte=" (text (aref pixel 0)))
        (gimp-image-delete image))))
  names)
(fact "done")
