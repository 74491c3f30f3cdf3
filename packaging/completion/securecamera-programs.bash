# bash completion of securecamera-service, securecamera-cli, binder-tool and
# binder-servicemanager. Installed once under each program's name, so bash-completion loads it on
# demand for any of them.
#
# The words come from the program's own --help (and `securecamera-cli COMMAND --help`) when
# completing, so completion offers exactly what the installed program accepts. Names of
# registered services come from `binder-tool dump -l`.

# Lines of a help text's section (from the line "TITLE:" to the next empty line), first word each.
_securecamera_section_words() {
  awk -v title="$1" '$0 == title ":" { on = 1; next } /^$/ { on = 0 } on && /^  [^ -]/ { print $1 }'
}

# Every option a help text names.
_securecamera_options() {
  grep -o -- '--[a-z][a-z0-9-]*' | sort -u
}

_securecamera_programs() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local help
  help=$("$program" --help 2>/dev/null) || help=""
  COMPREPLY=()

  # Options that take a value: a descriptor, seconds, a name, a number: nothing to offer.
  case "$prev" in
    --ready-fd | --timeout | --instance | --rate | --threads | --flags | --size | --frames | \
      --label | --command | --u32 | --text) return ;;
  esac

  local commands command="" i
  commands=$(_securecamera_section_words Commands <<<"$help" | sort -u)
  # The command is the first word after the program that names one; what follows is its own.
  local after=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -z $command ]] && grep -qx -- "${COMP_WORDS[i]}" <<<"$commands"; then
      command=${COMP_WORDS[i]}
      after=$i
    fi
  done

  case "${program##*/}" in
    binder-tool)
      if [[ -n $command && $cur != -* && $command != list ]]; then
        # The words after the command, less its options (and the value of --flags/--timeout).
        local positional=() w skip=0
        for ((i = after + 1; i < COMP_CWORD; i++)); do
          w=${COMP_WORDS[i]}
          if ((skip)); then skip=0; continue; fi
          case "$w" in
            --flags | --timeout) skip=1 ;;
            -*) ;;
            *) positional+=("$w") ;;
          esac
        done
        if ((${#positional[@]} == 0)); then
          COMPREPLY=($(compgen -W "$("$program" dump -l 2>/dev/null)" -- "$cur"))
        elif [[ $command == call ]] && ((${#positional[@]} >= 2)); then
          # After NAME CODE: TYPE VALUE pairs; the types without a value stand alone.
          local expect=type
          for w in "${positional[@]:2}"; do
            if [[ $expect == value ]]; then
              expect=type
            else
              case "$w" in s16null | null) ;; *) expect=value ;; esac
            fi
          done
          if [[ $expect == type ]]; then
            COMPREPLY=($(compgen -W "$(_securecamera_section_words 'Argument types of call' <<<"$help")" -- "$cur"))
          elif [[ $prev == fd ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
          fi
        fi
        return
      fi
      ;;
    securecamera-cli)
      if [[ -n $command ]]; then
        COMPREPLY=($(compgen -W "$("$program" "$command" --help 2>/dev/null | _securecamera_options)" -- "$cur"))
        return
      fi
      ;;
    binder-servicemanager)
      if [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
        return
      fi
      ;;
  esac

  if [[ $cur == -* || -z $commands ]]; then
    COMPREPLY=($(compgen -W "$(_securecamera_options <<<"$help")" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  fi
}

complete -F _securecamera_programs securecamera-service securecamera-cli binder-tool \
  binder-servicemanager
