import { ChartColumn, ChevronsUpDown, Moon, Plug, Settings, Sun } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Avatar } from '@/components/Brand';
import { Menu } from '@/components/Menu';
import { firstCharacters } from '@/lib/format';
import { useAuthStore } from '@/stores/auth';
import { toggleDarkMode, useUiStore } from '@/stores/ui';
import { useOpenConnectors } from './connectors';

export function UserMenu() {
  const name = useAuthStore(({ user }) => user?.name || user?.email || 'User');
  const isDark = useUiStore((state) => state.darkMode);
  const navigate = useNavigate();
  const openConnectors = useOpenConnectors();
  return (
    <Menu
      above
      align="start"
      width={200}
      items={[
        { label: 'Settings', icon: Settings, onSelect: () => navigate('/settings') },
        { label: 'Connectors', icon: Plug, onSelect: openConnectors },
        { label: 'Usage', icon: ChartColumn, onSelect: () => navigate('/usage') },
        'divider',
        {
          label: isDark ? 'Light Mode' : 'Dark Mode',
          icon: isDark ? Sun : Moon,
          onSelect: toggleDarkMode,
        },
      ]}
      trigger={(props) => (
        <button
          type="button"
          title="User menu"
          className="flex h-10 w-full items-center gap-2.5 rounded-lg px-1.5 text-sm font-medium hover:bg-primary/4"
          {...props}
        >
          <Avatar initials={firstCharacters(name, 1).toUpperCase()} size={26} />
          <span className="flex-1 truncate text-left">{name}</span>
          <ChevronsUpDown size={14} className="text-tertiary" />
        </button>
      )}
    />
  );
}
