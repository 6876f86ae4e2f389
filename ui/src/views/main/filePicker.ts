// Opens the system's file picker for a folder or for files to resume, through an input made for the
// moment: the view's one file input stays the upload input it always was. The input is in the
// document only while its picker is open (some engines open none for an input outside it).

/** Opens a picker for several files, or for one folder with its whole tree; `onPick` gets what was chosen. */
export function openPicker({ folder }: { folder: boolean }, onPick: (files: FileList) => void): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  if (folder) input.webkitdirectory = true;
  input.hidden = true;
  input.tabIndex = -1;
  input.setAttribute('aria-hidden', 'true');
  const done = () => input.remove();
  input.addEventListener('change', () => {
    done();
    if (input.files && input.files.length > 0) onPick(input.files);
  });
  input.addEventListener('cancel', done);
  document.body.append(input);
  input.click();
}
