## SPDX-License-Identifier: MIT
## The Octave benches' H by W by 3 photograph-like image: smooth gradients and fine
## noise in each channel, as a camera gives them, the same on every run.
function img = photo_image (h, w)
  [x, y] = meshgrid (1:w, 1:h);
  rand ("seed", 26);
  img = zeros (h, w, 3, "uint8");
  for c = 1:3
    field = 128 + 70 * sin (x / (180 + 40 * c) + y / 260) .* cos (y / (150 + 30 * c) - x / 410) ...
            + 25 * sin ((x + 2 * y) / 37 + c);
    img(:, :, c) = uint8 (field + floor (rand (h, w) * 4));
  endfor
endfunction
