; Short pairs of a large declared size, opened in one batch run. gimp_short.sh makes the files in
; `work`, lists the pixels to look at in `probes`, and checks the "fact:" lines afterwards.
(define (path name) (string-append work "/" name))
(define (fact . parts) (gimp-message (apply string-append "fact: " parts)))
(define (text n) (number->string n))

; name: opened WIDTHxHEIGHT layers=N layer=WIDTHxHEIGHT, then "pixel X Y: R G B" for each probe.
(define (report name probes)
  (catch (fact name ": refused")
    (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE (path name) name)))
           (layers (gimp-image-get-layers image))
           (layer (aref (cadr layers) 0)))
      (fact name ": opened " (text (car (gimp-image-width image))) "x" (text (car (gimp-image-height image)))
            " layers=" (text (car layers))
            " layer=" (text (car (gimp-drawable-width layer))) "x" (text (car (gimp-drawable-height layer))))
      (for-each
        (lambda (probe)
          (let ((pixel (cadr (gimp-drawable-get-pixel layer (car probe) (cadr probe)))))
            (fact name ": pixel " (text (car probe)) " " (text (cadr probe)) ": "
                  (text (aref pixel 0)) " " (text (aref pixel 1)) " " (text (aref pixel 2)))))
        probes)
      (gimp-image-delete image))))

(for-each (lambda (pair) (report (car pair) (cadr pair))) probes)
(fact "done")
