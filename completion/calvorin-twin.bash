# Bash completion for calvorin-twin: its options, the report volumes after
# --volume, worker counts after --jobs, a file after --log, --manifest and --from-manifest, the
# formats after --format, nothing after --exclude (a pattern, not a file), folders for SOURCE and
# DEST_PARENT, and files too after --compare SOURCE (a manifest in place of the twin).
# Plain bash (compgen), so it also works where bash-completion is not loaded.

_calvorin_twin() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  local i=$COMP_CWORD
  # "--volume=ba" reaches us as "--volume" "=" "ba": the option is the word
  # before the "=".
  if [[ $cur == "=" ]]; then
    cur=""
    prev=${COMP_WORDS[i - 1]}
  elif ((i >= 2)) && [[ ${COMP_WORDS[i - 1]} == "=" ]]; then
    prev=${COMP_WORDS[i - 2]}
  elif ((i >= 1)); then
    prev=${COMP_WORDS[i - 1]}
  fi
  COMPREPLY=()

  case $prev in
    --volume)
      mapfile -t COMPREPLY < <(compgen -W "basic normal extended" -- "$cur")
      return 0
      ;;
    --jobs)
      mapfile -t COMPREPLY < <(compgen -W "auto 1 2 4 8 16" -- "$cur")
      return 0
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W "mtree ncdu" -- "$cur")
      return 0
      ;;
    --log | --manifest | --from-manifest)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    --exclude)
      return 0
      ;;
  esac

  # Options stop at the first folder (as the program reads them); two
  # folders complete the command.
  local w folders=0 takesarg=0 onefolder=0 compare=0
  for ((w = 1; w < COMP_CWORD; w++)); do
    local word=${COMP_WORDS[w]}
    if ((takesarg)); then
      [[ $word == "=" ]] || takesarg=0
      continue
    fi
    case $word in
      --volume | --log | --exclude | --jobs | --format) takesarg=1 ;;
      --manifest | --from-manifest)
        takesarg=1
        onefolder=1
        ;;
      --compare) compare=1 ;;
      -*) ((folders == 0)) || ((folders++)) ;;
      "=") ;;
      *) ((folders++)) ;;
    esac
  done
  ((folders >= 2 || (onefolder && folders >= 1))) && return 0

  if ((folders == 0)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--store-sizes --fill --sparse --overwrite --folder-times --links --update --compare --unmarked --exclude
      --manifest --format --from-manifest --volume --log --no-log --jobs --yes --quiet --help --version" -- "$cur")
    return 0
  fi
  compopt -o filenames 2>/dev/null
  if ((compare && folders == 1)); then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  fi
  return 0
} &&
  complete -F _calvorin_twin calvorin-twin
