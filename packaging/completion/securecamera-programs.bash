# bash completion of securecamera-service, securecamera-cli, binder-tool and
# binder-servicemanager. Installed once under each program's name, so bash-completion loads it on
# demand for any of them.
#
# securecamera-cli and binder-tool tell their own commands and options (`--completion-words`,
# made from the parser itself), so completion offers exactly what the installed program accepts
# and nothing of the prose of its --help. The two daemons' options come from their --help. Names
# of registered services come from `binder-tool dump -l`.
#
# Installed under a prefix other than /usr or /usr/local, bash-completion finds it once the
# prefix's share directory is among XDG_DATA_DIRS (one line in ~/.bashrc):
#   export XDG_DATA_DIRS="PREFIX/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

# Lines of a help text's section (from the line "TITLE:" to the next empty line), first word each.
_securecamera_section_words() {
  awk -v title="$1" '$0 == title ":" { on = 1; next } /^$/ { on = 0 } on && /^  [^ -]/ { print $1 }'
}

# The words of one scope of `--completion-words` output ("commands", "global" or a command), on
# one line.
_securecamera_scope_words() {
  awk -v scope="$1" '$1 == scope { for (i = 2; i <= NF; i++) printf "%s ", $i }'
}

_securecamera_programs() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  case "${program##*/}" in
    binder-tool | securecamera-cli) ;;
    *)
      # The daemons: their options, from --help; binder-servicemanager's device path.
      local help
      help=$("$program" --help 2>/dev/null) || help=""
      case "$prev" in
        --ready-fd | --threads | --instance) return ;;
      esac
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)" -- "$cur"))
      elif [[ ${program##*/} == binder-servicemanager ]]; then
        COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
      fi
      return
      ;;
  esac

  local words
  words=$("$program" --completion-words 2>/dev/null) || return
  local commands options valued=" " w
  commands=$(_securecamera_scope_words commands <<<"$words")
  # Options that take a value end in '=' there.
  for w in $(_securecamera_scope_words global <<<"$words") \
    $(for c in $commands; do _securecamera_scope_words "$c" <<<"$words"; done); do
    [[ $w == *= ]] && valued+="${w%=} "
  done
  # The value of an option: nothing to offer.
  [[ -n $prev && $valued == *" $prev "* ]] && return

  # The command is the first word after the program that names one (skipping option values).
  local command="" after=0 i skip=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if ((skip)); then skip=0; continue; fi
    if [[ $valued == *" $w "* ]]; then skip=1; continue; fi
    if [[ -z $command && " $commands " == *" $w "* ]]; then
      command=$w
      after=$i
    fi
  done
  options=$(_securecamera_scope_words global <<<"$words")
  [[ -n $command ]] && options+=" $(_securecamera_scope_words "$command" <<<"$words")"
  options=${options//=/}

  if [[ ${program##*/} == binder-tool && -n $command && $cur != -* && $command != list ]]; then
    # The words after the command, less its options and their values.
    local positional=()
    skip=0
    for ((i = after + 1; i < COMP_CWORD; i++)); do
      w=${COMP_WORDS[i]}
      if ((skip)); then skip=0; continue; fi
      if [[ $valued == *" $w "* ]]; then skip=1; continue; fi
      [[ $w == -* && ${#positional[@]} == 0 ]] || positional+=("$w")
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
        COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null |
          _securecamera_section_words 'Argument types of call')" -- "$cur"))
      elif [[ $prev == fd ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  fi
}

complete -F _securecamera_programs securecamera-service securecamera-cli binder-tool \
  binder-servicemanager
