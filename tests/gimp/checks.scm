; Everything the GIMP test asks of GIMP, in one batch run (GIMP starts slowly). The shell script
; makes the files in `work` beforehand and checks the results and the "fact:" lines afterwards.
(define (path name) (string-append work "/" name))
(define (fact . parts) (gimp-message (apply string-append "fact: " parts)))
(define (load-image name) (car (gimp-file-load RUN-NONINTERACTIVE (path name) name)))
(define (drawable-of image) (car (gimp-image-get-active-drawable image)))
(define (save-png image name)
  (file-png-save RUN-NONINTERACTIVE image (drawable-of image) (path name) name 0 9 0 0 0 0 0))

; Opens each file and keeps what GIMP shows as a PNG, for comparison with lrgb convert's; a
; file that fails to open leaves no PNG, and the checks after it still run.
(for-each
  (lambda (name)
    (catch (fact "could not open " name)
      (let ((image (load-image name)))
        (save-png image (string-append name ".gimp.png"))
        (gimp-image-delete image))))
  '("rose.rgb" "rose.ipr" "Upper.ipr" "short.rgb" "long.rgb" "sgi-like.rgb" "sgi.rgb"))

(let* ((image (load-image "rose.ipr"))
       (layers (gimp-image-get-layers image)))
  (fact "layers=" (number->string (car layers))
        " name=" (car (gimp-item-get-name (aref (cadr layers) 0)))
        " rgb=" (if (= (car (gimp-image-base-type image)) RGB) "yes" "no"))
  (file-lrgb-save RUN-NONINTERACTIVE image (drawable-of image) (path "exported.rgb") "exported.rgb")
  (file-lrgb-save RUN-NONINTERACTIVE image (drawable-of image) (path "via-header.ipr") "via-header.ipr")
  (gimp-file-save RUN-NONINTERACTIVE image (drawable-of image) (path "by-extension.rgb") "by-extension.rgb")
  (catch (fact "refused export into a missing folder")
    (file-lrgb-save RUN-NONINTERACTIVE image (drawable-of image) (path "missing/x.rgb") "x.rgb")
    (fact "exported into a missing folder"))
  (gimp-image-delete image))

; Bad pairs: each must fail with its verdict (printed by GIMP), not crash the plug-in.
(for-each
  (lambda (name)
    (catch (fact "refused " name)
      (gimp-image-delete (load-image name))
      (fact "opened " name)))
  '("bad-header.rgb" "zero-size.rgb" "no-header.rgb" "no-pixels.ipr" "too-wide.rgb" "broken-sgi.rgb"))

; Pictures that are not one RGB layer without alpha, exported with blue as the background
; colour: grey, indexed, transparent, and a second layer smaller than the image.
(define (export-and-report image name)
  (file-lrgb-save RUN-NONINTERACTIVE image (drawable-of image)
                  (path (string-append name "-pair.rgb")) (string-append name "-pair.rgb"))
  (fact name " after export: alpha=" (if (= (car (gimp-drawable-has-alpha (drawable-of image))) TRUE) "yes" "no")
        " layers=" (number->string (car (gimp-image-get-layers image))))
  (gimp-image-delete image))
(gimp-context-set-background '(0 0 255))
(gimp-context-set-foreground '(255 0 0))
(for-each
  (lambda (name) (export-and-report (load-image (string-append name ".png")) name))
  '("grey" "indexed" "rgba"))
(let* ((image (load-image "rose.rgb"))
       (patch (car (gimp-layer-new image 10 10 RGB-IMAGE "patch" 100 LAYER-MODE-NORMAL))))
  (gimp-image-insert-layer image patch 0 -1)
  (gimp-layer-set-offsets patch 5 5)
  (gimp-drawable-fill patch FILL-FOREGROUND)
  (export-and-report image "layers"))
(fact "done")
