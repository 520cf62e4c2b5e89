## SPDX-License-Identifier: MIT
## The CPU the Octave benches ran on: its name, family and model, from the first
## processor's entry; "?" where the system does not say.
function s = cpu_name ()
  s = "?";
  txt = fileread ("/proc/cpuinfo");
  get = @(key) regexp (txt, ["^" key "\\s*:\\s*([^\\n]*)$"], "tokens", "once", "lineanchors");
  name = get ("model name"); family = get ("cpu family"); model = get ("model");
  if (! isempty (name) && ! isempty (family) && ! isempty (model))
    s = sprintf ("%s, family %s model %s", name{1}, family{1}, model{1});
  endif
endfunction
